// Where the client keeps its files, after the XDG base-directory rules: the
// device file in the config folder (the settings database too, see
// platform/store), received files in the download folder, the single-instance
// lock in the runtime folder.
#pragma once

#include <string>

// $XDG_CONFIG_HOME/korvathene, else ~/.config/korvathene.
std::string ConfigFolder();
// $XDG_RUNTIME_DIR, else korvathene-<uid> in $TMPDIR (default /tmp).
std::string RuntimeFolder();
// The folder of our own that stands in for RuntimeFolder() when that one is
// not private to this user (another user made it first, say):
// $XDG_CACHE_HOME/korvathene, else ~/.cache/korvathene.
std::string FallbackRuntimeFolder();
// $XDG_DOWNLOAD_DIR (environment or ~/.config/user-dirs.dirs), else
// ~/Downloads, with /Korvathene appended.
std::string DefaultReceiveFolder();
// The device file: ConfigFolder() + "/devices".
std::string DeviceFilePath();

// Creates the folder and its missing parents (mode 0700). 0 or an errno value.
int MakeFolders(const std::string& path);
