// Where MORDAX keeps the files it reads and writes for the user: the setup
// (MORDAX.DAT and its MORDAX.TRM), the phone directory MORDAX.PHO and the
// logon scripts. That is the current directory when it holds one of
// MORDAX.DAT, MORDAX.TRM and MORDAX.PHO, or when a setup file is named on the
// command line; otherwise the per-user directory where Linux programs keep
// theirs.
#pragma once
#include <string>

// The directory relative names are taken in; empty for the current one.
const std::string& ConfigDirectory();
void SetConfigDirectory(std::string dir);
// $XDG_CONFIG_HOME/mordax (when it is an absolute path), else
// $HOME/.config/mordax; empty without either.
std::string UserConfigDirectory();
// Chooses the directory at start-up, as described above.
void ChooseConfigDirectory(bool setup_file_named);
// A file name as the program opens it: a relative one in the directory.
std::string ConfigPath(const std::string& name);
// Makes the directory (and those above it) before a file is written there.
bool EnsureConfigDirectory();
// The directory as the user reads it: the whole path, with "~" for the home.
std::string ConfigDirectoryShown();
