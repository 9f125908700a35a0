// Starting the web browser for a document the user opens. The browser program
// is started directly (no shell) with the document as its one argument.
#pragma once

#include <string>

// The program to start; default "xdg-open". Looked up on PATH unless it
// contains a slash.
void SetBrowserCommand(const std::string& program);
const std::string& BrowserCommand();

// Starts the browser on `target` (a path or URL) and returns without waiting
// for it. 0, EINVAL for an empty target or one that starts with '-' (it would
// be read as an option), or the errno of a failed start.
int StartBrowser(const std::string& target);
