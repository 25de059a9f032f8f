#pragma once
// The program's private temporary folder, where found files are extracted
// for a preview or to be opened: one folder per user, "velm-" and the user's
// number, in the user's temporary folder ($TMPDIR when it is a full path,
// else /tmp). It is made with mode 0700, so that no other user can read what
// is extracted or put anything where a file will be made, and refused when a
// link or anything but the user's own folder stands at its name. Each found
// file is extracted there under its one safe name; a later extraction of the
// same name replaces the file. The files stay when the program ends: a
// program that was handed one to open may still be reading it.
#include <string>

#include "platform/file.h"

namespace velm {

// Where the private folder is (or would be made) now.
std::string PrivateTempFolderPath();

// The private folder, made when it is missing, held by its descriptor. A
// closed Folder when it cannot be made, a link or anything but a folder
// stands at its name, or the folder is not the user's. An existing folder of
// the user's that others could reach is closed to them (mode 0700) first.
Folder OpenPrivateTempFolder();

// Clears the name in the private folder for a new extraction: a file (or a
// link, never followed) left there by an earlier one is removed, so that a
// program still holding that file keeps its copy whole. False when
// something that cannot be removed (a folder) stands there.
bool ClearPrivateTempName(const Folder& folder, const std::string& name);

}  // namespace velm
