// The program's dialog templates, menus, bitmaps and texts, with their ids:
// plain data registered with the toolkit.
#pragma once

// Registers the menus with the toolkit and sets its theme (caption, button
// texts, message-box icons). Once at start-up, before any dialog runs; safe to
// call again.
void InstallResources();
