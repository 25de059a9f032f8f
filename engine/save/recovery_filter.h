#pragma once
// The recovery filter that every size evaluation and every save applies to
// the ticked items, and its four tests (selection, date, deleted, extension).
// The filter dialog edits the values on the GUI thread while no save or
// evaluation runs; the workers only read them.
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "engine/volume/file_system_kind.h"

namespace velm {

enum DeletedFilter : int { IncludeDeleted = 0, ExcludeDeleted = 1, DeletedOnly = 2 };
enum SelectionMode : int { SelectTicked = 0, SelectAll = 1, SelectUnticked = 2 };
// Where the FAT saver takes a file's clusters from.
enum FatChainSource : int { ChainFirstThenSecondFat = 0, ChainFirstFatOnly = 1, ChainSecondFatOnly = 2 };

// All six 0: no filter on that time.
struct DateRange {
    int fromDay = 0, fromMonth = 0, fromYear = 0;
    int toDay = 0, toMonth = 0, toYear = 0;
};

constexpr int kMaxFilterExtensions = 100;
constexpr int kFilterExtensionUnits = 6;  // at most 4 characters and the terminator fit

extern int g_DeletedFilter;  // a DeletedFilter
extern char16_t g_FilterExtensions[kMaxFilterExtensions][kFilterExtensionUnits];
extern int g_FilterExtensionCount;  // 0: no extension filter
extern DateRange g_ModifiedDateRange;
extern DateRange g_CreatedDateRange;
extern DateRange g_AccessedDateRange;
extern int g_SelectionMode;   // a SelectionMode; no control changes it
extern int g_FatChainSource;  // a FatChainSource; no control changes it

// Puts every value back to its start (no filter).
void ResetRecoveryFilter();
// Sets the extension list (entries are cut to what a slot holds).
void SetFilterExtensions(std::initializer_list<std::u16string_view> extensions);

// How a file system's times are decoded for the date test.
enum class FilterTimeKind { Fat, Ntfs, None };
// A FAT -> Fat, NTFS -> Ntfs, anything else -> None.
FilterTimeKind FilterTimeKindOf(FileSystemKind kind);

// A record time as stored: two 32-bit words, the first word first. NTFS: a
// FILETIME, low word first; FAT: the DOS date word, then the time word.
struct RecordTime {
    uint32_t first = 0;
    uint32_t second = 0;
};

// Selection test on a record's ticked byte ('y' / 'n').
bool PassesSelectionTest(uint8_t checked);
// Date test: every range in force must hold the record's time of its kind.
bool PassesDateTest(FilterTimeKind kind, RecordTime modified, RecordTime created, RecordTime accessed);
// One range on one time (true: the time passes).
bool DateRangeAdmits(const DateRange& range, FilterTimeKind kind, RecordTime time);
// Deleted test on a record's deleted byte ('y' / 'n').
bool PassesDeletedTest(uint8_t deleted);
// Extension test on a file name.
bool PassesExtensionTest(std::u16string_view name);

}  // namespace velm
