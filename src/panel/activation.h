// Activation of controls from the panel list: the action key and the fast
// keys (ActivateControl), the left and right keys (AdjustControl), the
// section toggle that Done also uses, and the opening of received web
// documents. UI thread only; the control lock is released before any dialog
// opens.
#pragma once

#include <cstdint>

#include "panel/panel.h"

// Performs the action of the control on the first selected row of the panel
// list: presses a button, toggles a check box or section, opens the control's
// editor or view, sends a file or image activation.
void ActivateControl(Panel& panel);

// Opens or closes the section `id` shown in `row`: writes and sends the new
// value and sets the row's icon.
void ToggleSection(Panel& panel, uint32_t id, int row);

// Steps the selected "Number" or list control one up (right key) or down
// (left key); the value goes out with the pending-send timer.
void AdjustControl(Panel& panel, bool up);

// The reaction to EvFilesReceived: opens in the web browser, as a file URI
// and its only argument, the first received file of the "Files" control the
// files were for, when it is a web-document control and the name ends in
// .htm, .html or .xhtml. The browser starts at
// most once per event and once a second; other files are only stored.
void OpenReceivedWebDocuments(Panel& panel);

// Opens the view of matrix control `id` by its ControlStyle setting: the data
// table for kStyleDataTable, the chart window otherwise. Returns when it has
// closed; the open-dialog slot is then clear. Call with the control lock
// released.
void OpenMatrixView(Session& session, uint32_t control_id);
