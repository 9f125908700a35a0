// Activation of controls from the panel list: the action key and the fast
// keys (ActivateControl), the left and right keys (AdjustControl), the
// section toggle that Done also uses, and the opening of received web
// documents. UI thread only; the control lock is released before any dialog
// opens.
#pragma once

#include <cstdint>

#include "platform/ui/ui.h"

// Performs the action of the control on the first selected row of the panel
// list: presses a button, toggles a check box or section, opens the control's
// editor or view, sends a file or image activation.
void ActivateControl(Hwnd panel);

// Opens or closes the section `id` shown in `row`: writes and sends the new
// value and sets the row's icon.
void ToggleSection(Hwnd panel, uint32_t id, int row);

// Steps the selected "Number" or list control one up (right key) or down
// (left key); the value goes out with the pending-send timer.
void AdjustControl(Hwnd panel, bool up);

// Opens, in the web browser, every received file of a "Files" control that
// is a web document (the reaction to EvFilesReceived).
void OpenReceivedWebDocuments(Hwnd panel);

// Opens the view of matrix control `id` by its ControlStyle setting: the data
// table for kStyleDataTable, the chart window otherwise. Returns when it has
// closed; the open-dialog slot is then clear. Call with the control lock
// released.
void OpenMatrixView(uint32_t control_id);
