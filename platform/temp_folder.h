#pragma once
// The program's private temporary folder, where found files are extracted
// for a preview or to be opened: made once per run with mkdtemp (mode 0700)
// under the user's temporary folder ($TMPDIR, else /tmp), so that no other
// user can read what is extracted or put a link where a file will be made,
// and removed with everything in it when the program ends.
#include <string>

#include "platform/file.h"

namespace velm {

// The folder's path and an open descriptor of it; made on the first call.
// Empty and -1 when it cannot be made.
const std::string& PrivateTempFolderPath();
int PrivateTempFolderFd();

// A new, empty folder (mode 0700) inside the private folder, never one made
// before in this run: each extraction gets its own, so that two found files
// of the same name never write over each other. The savers make the file in
// it through its descriptor, never through a link. Its path in path; a
// closed Folder when it cannot be made.
Folder MakePrivateSubfolder(std::string& path);

// Removes the private folder with everything in it (never following a link);
// the program calls it when it ends. Nothing when it was never made.
void RemovePrivateTempFolder();

}  // namespace velm
