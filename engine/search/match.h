#pragma once
// The rules by which the search dialog tests a found folder or file: the name
// pattern, the deleted state, a date range on one of the record's times and a
// size range. They take plain values (name, deleted byte, time words, size) so
// that they stand apart from the found-item lists and the dialog's widgets.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/volume/file_system_kind.h"

namespace velm {

// Upper-cases a-z only, as the search does with names and patterns; every
// other character (accented letters included) stays as it is.
std::u16string UpperCaseSearchText(std::u16string_view text);
// The same in place.
void UpperCaseSearchTextInPlace(std::u16string& text);

// The search's wildcard matcher over an upper-cased name and pattern: 1 for a
// match, 0 otherwise. A pattern without wildcards matches names that contain
// it; "*" matches every name, "*.*" every name with a dot; its other answers
// follow the matcher's own steps, odd cases included, because users' searches
// have always been answered this way.
int MatchSearchName(std::u16string_view name, std::u16string_view pattern);

// The three deleted-state radio buttons.
enum class DeletedState { Include, Exclude, Only };
// Include wins over Exclude and Exclude over Only when several read as
// checked; none checked counts as Include.
DeletedState DeletedStateFromRadios(bool include, bool exclude, bool only);
// deletedByte is the record's 'y' / 'n'.
bool PassesDeletedState(DeletedState state, uint8_t deletedByte);

// The number a date combo's text reads as: optional leading blanks, an
// optional sign and decimal digits up to the first other character; text that
// is no number reads as 0; values beyond int are held at its limits.
int ParseSearchComboNumber(std::u16string_view text);

struct SearchDateRange {
    int fromDay = 1, fromMonth = 1, fromYear = 1970;
    int toDay = 31, toMonth = 12, toYear = 2030;
};

// Which of the record's three times the date test looks at (the date-kind
// combo's position).
enum class SearchDateKind { Created = 0, Modified = 1, Accessed = 2 };

// 1 when the time (the record's two 32-bit words of the chosen kind, low word
// first) lies in the range, 0 otherwise. fileSystem is the source's; on any
// other than a FAT or NTFS every time is in range. FAT: the first word's low
// 16 bits are a DOS date. NTFS: the words are a FILETIME read as UTC. The
// comparison counts 30-day months.
int IsDateInSearchRange(uint32_t lowWord, uint32_t highWord, const SearchDateRange& range, FileSystemKind fileSystem);

// A size edit's text as an unsigned 32-bit number: optional leading blanks,
// then decimal digits up to the first other character; no digits, a sign or a
// value above 4294967295 read as 0.
uint32_t ParseSearchSizeNumber(std::u16string_view text);
// The byte count of a size edit's number in the unit combo's text: "KB", "MB"
// and "GB" shift it left by 10, 20 and 30; any other unit ("Bytes") leaves it.
uint64_t SearchSizeInBytes(uint32_t number, std::u16string_view unit);
// The size test of files: an upper bound of 0 lets every size pass; otherwise
// lower <= size <= upper, except that lower == size == upper does not pass.
bool PassesSearchSize(uint64_t size, uint64_t lowerBytes, uint64_t upperBytes);

// Everything a search reads from the dialog when it starts.
struct SearchCriteria {
    std::u16string pattern;  // upper-cased
    DeletedState deletedState = DeletedState::Include;
    bool dateEnabled = false;
    SearchDateKind dateKind = SearchDateKind::Created;
    SearchDateRange dateRange;
    FileSystemKind fileSystem = FileSystemKind::None;  // the source's, for the date test
    bool sizeEnabled = false;
    uint64_t lowerBytes = 0;
    uint64_t upperBytes = 0;
};

// One found folder or file as the search sees it.
struct SearchCandidate {
    std::u16string_view name;  // as found (upper-cased here for the test)
    uint8_t deleted = 'n';
    uint32_t created[2] = {0, 0};
    uint32_t modified[2] = {0, 0};
    uint32_t accessed[2] = {0, 0};
    bool isFile = false;
    uint64_t size = 0;  // files only
};

// Whether the search lists the candidate: the name matches, the deleted state
// passes, the date test passes or is off, and for files the size test passes
// or no size range is in force.
bool SearchAccepts(const SearchCriteria& criteria, const SearchCandidate& candidate);
// SearchAccepts for a candidate whose name is upper-cased already, as
// UpperCaseSearchText gives it (the search walk's names are).
bool SearchAcceptsUpperCased(const SearchCriteria& criteria, const SearchCandidate& candidate);

}  // namespace velm
