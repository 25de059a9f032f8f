#pragma once
// The program's private temporary folder, where found files are extracted
// for a preview or to be opened: made once per run with mkdtemp (mode 0700)
// under the user's temporary folder ($TMPDIR, else /tmp), so that no other
// user can read what is extracted or put a link where a file will be made,
// and removed with everything in it when the program ends.
#include <string>

namespace velm {

// The folder's path and an open descriptor of it; made on the first call.
// Empty and -1 when it cannot be made.
const std::string& PrivateTempFolderPath();
int PrivateTempFolderFd();

// A new, empty folder (mode 0700) inside the private folder, never one made
// before in this run: each extraction gets its own, so that two found files
// of the same name never write over each other. Its descriptor in fd and its
// path in path; false when it cannot be made.
bool MakePrivateSubfolder(int& fd, std::string& path);

// Creates the file name (one path component) in the folder of folderFd for
// writing: it must not exist yet, and a link at its place is never followed.
// The descriptor, or -1 with errno set.
int CreateNewFileIn(int folderFd, const std::string& name);
// Gives the file name in the folder of folderFd this last-write time (not
// through a link). False when that fails.
bool SetLastWriteTimeIn(int folderFd, const std::string& name, const struct timespec& lastWrite);

// Removes the private folder with everything in it (never following a link);
// the program calls it when it ends. Nothing when it was never made.
void RemovePrivateTempFolder();

}  // namespace velm
