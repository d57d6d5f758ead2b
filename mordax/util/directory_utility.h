// The directory utility: a list of one directory's files in which the user
// views a file (F1 or Enter), deletes it (F2) or unpacks a ZIP archive into
// the listed directory (F3).
#pragma once
#include <string>

// The help line written at row 1 while the utility runs.
extern const char kDirectoryHelpLine[];

// The mask the Directory item lists: the transfer directory when it exists,
// else the root of the current drive.
std::string DirectoryMask(const std::string& transfer_dir);

// Runs the list until the user leaves it.
void DirectoryUtility(const std::string& mask);
// Shows a file in the browser; false when it cannot be set up or opened.
bool ViewFile(const std::string& name);
