// Starting the web browser for a document the user opens. The browser program
// is started directly (no shell) with the document as its one argument.
#pragma once

#include <string>
#include <string_view>

// The program to start; default "xdg-open". Looked up on PATH unless it
// contains a slash.
void SetBrowserCommand(const std::string& program);
const std::string& BrowserCommand();

// Starts the browser on `target` (a path or URL) and returns without waiting
// for it. 0, EINVAL for an empty target or one that starts with '-' (it would
// be read as an option), or the errno of a failed start.
int StartBrowser(const std::string& target);

// The file URI of an absolute path: "file://" and the path with every byte
// other than a letter, a digit, '-', '.', '_', '~' and the '/' between
// segments percent-encoded ("/tmp/a#b.html" gives "file:///tmp/a%23b.html").
// Empty when the path is not absolute.
std::string FileUri(std::string_view absolute_path);
// The file URI of a path taken from the working folder when it is relative.
std::string FileUriOfPath(const std::string& path);

// Whether the last component of the path names a web document: it ends in
// ".htm", ".html" or ".xhtml", in any case.
bool IsWebDocumentName(std::string_view path);
