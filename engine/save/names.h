#pragma once
// Name collisions, file times and opening with a program: the small
// operations the savers and the preview share.
#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

namespace velm {

class Folder;

// When the user chose Rename for an existing target: the first free name
// stem + N + extension (N = 0 .. 9999; the extension is the name from its
// last "." on) in the folder of targetPath. On success targetPath and name
// hold the new path and name; when all 10,000 names are taken both stay as
// they were and the result is false, so that the caller leaves the file out
// instead of writing over the file the user chose to keep.
bool MakeUniqueName(std::string& targetPath, std::u16string& name);
// The same with the candidates looked for in folder, the folder that holds
// targetPath's last component.
bool MakeUniqueName(const Folder& folder, std::string& targetPath, std::u16string& name);
constexpr int kUniqueNameTries = 10000;

// NTFS keeps its times in UTC: a FILETIME becomes the same instant. None for
// a time before 1970 or beyond what the system's clock can hold.
std::optional<timespec> NtfsTimeToUtc(uint64_t filetime);
// FAT keeps local time: the DOS date and time words, taken in the current
// time zone, to the second (FAT keeps two-second steps; a seconds field
// beyond 58 seconds is left out). The month 0 and the months above 12 read
// as December. None when the words form no valid time (day 0 or past the
// month's end, hour above 23, minute above 59), so that such a file keeps the
// time its creation gave it.
std::optional<timespec> FatTimeToUtc(uint16_t dateWord, uint16_t timeWord);

// Opens the file with the program the desktop associates with it, started
// with the path as its argument and never through a shell, and returns at
// once. When no program is associated with the file (the opener says it
// found none), the user chooses one at once: in the desktop's own chooser
// where the session has one, else in the program's (PromptKind::ChooseProgram,
// with the path as its detail). When the opener failed otherwise (it could
// not start, or the program failed), the user is told so and asked whether
// to choose a program, and on Yes chooses as above. Nothing runs that the
// user did not pick: without a user the question is answered No and the
// chooser picks nothing. What follows the opener runs on the thread that
// reaps it.
void OpenWithProgram(const std::string& path);
// The exit code by which the desktop's opener (xdg-open) says that nothing
// on this desktop opens the file: no program is associated with it.
constexpr int kOpenerFoundNoProgram = 3;
// The question: name is the file's name.
std::u16string NoProgramOpenedText(const std::u16string& name);

}  // namespace velm
