/*
 * Builds free names for Rename, turns NTFS and FAT record times into UTC instants for saved files,
 * and opens a file with a program. Opening runs in stages: the desktop's opener first, then, by
 * its exit code, either the chooser at once or a Yes/No question that leads to it, with the
 * prompts reaching the user through the bridge.
 */
#include "engine/save/names.h"

#include <string_view>

#include "platform/bridge.h"
#include "platform/desktop_open.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/text.h"

namespace velm {

bool MakeUniqueName(std::string& targetPath, std::u16string& name) {
    return MakeUniqueName(OpenFolderOf(targetPath), targetPath, name);
}

bool MakeUniqueName(const Folder& folder, std::string& targetPath, std::u16string& name) {
    // The prefix keeps everything up to and including the last '/', so only the last component
    // changes; a path without '/' gets an empty prefix.
    size_t slash = targetPath.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
    // The name is split at its last dot, so "report.txt" tries report0.txt, report1.txt and so on,
    // a name without a dot only gets the number appended, and ".profile" has an empty stem and
    // tries 0.profile.
    size_t dot = name.rfind(u'.');
    std::u16string_view whole(name);
    std::u16string_view stem = dot == std::u16string::npos ? whole : whole.substr(0, dot);
    std::u16string_view extension = dot == std::u16string::npos ? std::u16string_view() : whole.substr(dot);
    for (int n = 0; n < kUniqueNameTries; ++n) {
        std::u16string tail;
        for (char c : std::to_string(n)) tail.push_back(static_cast<char16_t>(c));
        tail += extension;
        // The folder is searched for the safe on-disk form of the candidate, while name receives
        // the stem and tail as they are.
        std::string candidate = SafeNameComponent(stem, tail);
        if (!folder.Has(candidate)) {
            name = std::u16string(stem) + tail;
            targetPath = prefix + candidate;
            return true;
        }
    }
    return false;
}

std::optional<timespec> NtfsTimeToUtc(uint64_t filetime) {
    constexpr uint64_t kTicksPerSecond = 10000000ULL;
    constexpr uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
    // Example: 116444736000000000 ticks give 11644473600 seconds, exactly the epoch difference, so
    // tv_sec is 0; the remainder below one second becomes nanoseconds at 100 per tick.
    uint64_t seconds = filetime / kTicksPerSecond;
    if (seconds < kEpochDifference) return std::nullopt;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds - kEpochDifference);
    ts.tv_nsec = static_cast<long>((filetime % kTicksPerSecond) * 100);
    return ts;
}

std::optional<timespec> FatTimeToUtc(uint16_t dateWord, uint16_t timeWord) {
    int year = (dateWord >> 9) + 1980;
    int month = (dateWord >> 5) & 0x0F;
    if (month == 0 || month > 12) month = 12;
    int day = dateWord & 0x1F;
    // Example: time word 28074 reads as hour 13, minute 45 and two-second field 10, which becomes
    // 20 seconds below, so 13:45:20.
    int hour = timeWord >> 11;
    int minute = (timeWord >> 5) & 0x3F;
    // Two-second steps; the fields 30 and 31 (60 and 62 seconds) say
    // nothing sure, and the minute keeps its whole value without them.
    int twoSeconds = timeWord & 0x1F;
    int second = twoSeconds < 30 ? twoSeconds * 2 : 0;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int monthDays = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day == 0 || day > monthDays || hour > 23 || minute > 59) return std::nullopt;
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the zone's own rule for that date
    // tzset makes mktime use the current zone setting, and a result of -1 marks a local time the
    // system cannot represent.
    tzset();
    time_t utc = mktime(&local);
    if (utc == static_cast<time_t>(-1)) return std::nullopt;
    timespec ts{};
    ts.tv_sec = utc;
    return ts;
}

std::u16string NoProgramOpenedText(const std::u16string& name) {
    return u"No program could open " + name + u". Do you want to choose a program to open it?";
}

namespace {

// The desktop's chooser where the session has one, else the program's own.
void LetTheUserChooseProgram(const std::string& path) {
    if (AskDesktopToChooseProgram(path)) return;
    Prompt choose;
    choose.kind = PromptKind::ChooseProgram;
    choose.detail = Utf8ToUtf16(path);
    choose.defaultAnswer = 0;
    Bridge().Ask(choose);
}

}  // namespace

void OpenWithProgram(const std::string& path) {
    // Exit code 0 means the program opened the file; the opener's no-program code skips the
    // question, and any other failure asks first with No as the default, so only an explicit Yes
    // reaches the chooser.
    OpenWithDesktopThen(path, [path](int exitCode) {
        if (exitCode == 0) return;
        if (exitCode == kOpenerFoundNoProgram) {
            LetTheUserChooseProgram(path);
            return;
        }
        const size_t slash = path.rfind('/');
        Prompt question;
        question.kind = PromptKind::Question;
        question.text = NoProgramOpenedText(Utf8ToUtf16(slash == std::string::npos ? path : path.substr(slash + 1)));
        question.defaultAnswer = kQuestionNo;
        if (Bridge().Ask(question) != kQuestionYes) return;
        LetTheUserChooseProgram(path);
    });
}

}  // namespace velm
