// The frame every editor shares: the open-dialog slot, the captions, the
// full-screen set-up with its soft-key bar, the focus timer, the layout of a
// label over one value field, and reading an edit field's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/ui.h"

// Timer 1 of every editor: gives the first working item the focus once the
// dialog is up.
constexpr uintptr_t kEditorFocusTimer = 1;

// What one open editor keeps about its dialog.
struct EditorFrame {
  Hwnd dialog = kNoWindow;
  Hwnd previous = kNoWindow;  // the open dialog found when this one opened
  int focus_item = 0;         // gets the focus on the focus timer's tick
};

// The window the editors run over: the main window.
Hwnd EditorOwner();

// Stores the dialog in the open-dialog slot.
void BeginEditor(EditorFrame* frame, Hwnd dialog);
// Puts back the open dialog found at opening, once; every closing path and
// the dialog's destruction call it.
void ReleaseEditor(EditorFrame* frame);
// ReleaseEditor and EndDialog with result 0.
void CloseEditor(EditorFrame* frame);

// Sets the caption of the dialog and of the device selection dialog beneath
// the panel.
void SetEditorCaptions(Hwnd dialog, const std::u16string& caption);

// Full-screen and soft-key bar `menu_id`, then the focus timer. False when the
// bar failed: "Menubar failed" has been shown, the dialog is gone and the slot
// is released.
bool FinishEditorFrame(EditorFrame* frame, int menu_id);

// The messages every editor handles alike: the focus timer's tick, the
// dialog's destruction, and anything that arrives once the editor has
// closed (which is dropped). True when the message was one of them.
bool HandleFrameMessage(EditorFrame* frame, uint32_t message, intptr_t wparam);

// Lays out the title label and the value field below it; an edit field is 4
// pixels taller than its template, a read-only value takes the rest of the
// client area down to a margin of 4 pixels.
void LayoutLabelAndValue(Hwnd dialog, int label_id, int value_id, bool edit_field);

// The field's text, at most `capacity` - 1 characters (as read into a buffer
// of `capacity` characters whose last one is always the terminator).
std::u16string ReadFieldText(Hwnd dialog, int item, size_t capacity);
