/*
 * Lists the members of a ZIP archive from its central directory, read from a file or from a memory
 * buffer through one ZipByteSource interface. Open checks for a local header at offset 0, then
 * ReadCentralDirectory first tries the end-of-central-directory record found in the file's tail,
 * with its ZIP64 form when a locator precedes it. When that fails, it scans forward for the first
 * directory-record signature. ListRecords walks the records through a sliding Window and hands
 * each to ParseCentralEntry, appending to entries_ until a record fails or the member cap is
 * reached. The free functions at the end turn one parsed entry into the texts of a preview row:
 * 64-bit sizes, a decoded name and a local date.
 */
#include "engine/formats/zip_members.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/file.h"
#include "platform/text.h"
#include "storage/byte_order.h"

namespace velm {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kCentralFixedLength = 46;
constexpr size_t kEndFixedLength = 22;
constexpr size_t kZip64EndFixedLength = 56;
constexpr size_t kZip64LocatorLength = 20;
// The fixed part plus three 16-bit variable lengths at their maximum: 46 + 3 × 65535 = 196,651
// bytes. Asking the window for this many guarantees that any whole record is in memory, unless the
// directory ends first.
constexpr size_t kMaxRecordLength = kCentralFixedLength + 3 * 0xFFFF;
constexpr size_t kWindowBytes = size_t(1) << 20;

class MemorySource : public ZipByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, uint8_t* out, size_t length) override {
        // Testing offset before comparing length with size_ - offset keeps the subtraction from
        // wrapping, so a huge length cannot pass.
        if (offset > size_ || length > size_ - offset) return false;
        if (length) std::memcpy(out, data_ + offset, length);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

class FileSource : public ZipByteSource {
public:
    explicit FileSource(const File& file) : file_(file) {}
    uint64_t Size() const override { return file_.Size(); }
    bool Read(uint64_t offset, uint8_t* out, size_t length) override {
        // Same overflow-free bounds test as MemorySource, against the file's current size.
        if (offset > file_.Size() || length > file_.Size() - offset) return false;
        // Short: an error, or the file shrank under us.
        return file_.ReadAt(out, length, offset) == static_cast<int64_t>(length);
    }

private:
    // Only a reference: the File must stay open while this source is read, which Open guarantees
    // by keeping both on its stack.
    const File& file_;
};

// A window onto the source that slides forward, so that records are parsed
// from memory without holding more than about a megabyte of the archive.
class Window {
public:
    Window(ZipByteSource& source, uint64_t limit) : source_(source), limit_(limit) {}

    // Bytes from offset on, at least min(wanted, limit - offset) of them
    // (available says how many); null when none can be read.
    const uint8_t* At(uint64_t offset, size_t wanted, size_t& available) {
        // Reloads only when offset lies before the buffer or the bytes needed run past its end.
        // The load is max(needed, 1 MiB), cut to what remains before limit. Example: limit
        // 3,000,000, offset 2,500,000, wanted 196,651 gives remaining 500,000 and a load of
        // 500,000 bytes.
        available = 0;
        if (offset >= limit_) return nullptr;
        const uint64_t remaining = limit_ - offset;
        const size_t needed = remaining < wanted ? static_cast<size_t>(remaining) : wanted;
        if (offset < start_ || offset - start_ + needed > buffer_.size()) {
            const size_t load = remaining < std::max(needed, kWindowBytes) ? static_cast<size_t>(remaining)
                                                                           : std::max(needed, kWindowBytes);
            buffer_.resize(load);
            if (!source_.Read(offset, buffer_.data(), load)) {
                // A failed read leaves the buffer empty, so no stale bytes from an earlier load
                // can be served for this offset.
                buffer_.resize(0);
                return nullptr;
            }
            start_ = offset;
        }
        const size_t from = static_cast<size_t>(offset - start_);
        // This can exceed wanted: callers get everything buffered from offset on, which
        // SearchForwardForDirectory uses to scan a whole load at once.
        available = buffer_.size() - from;
        return buffer_.data() + from;
    }

private:
    ZipByteSource& source_;
    uint64_t limit_;
    IoBuffer buffer_;
    uint64_t start_ = 0;
};

// False when the four bytes cannot be read, as well as on a mismatch.
bool HasSignatureAt(ZipByteSource& source, uint64_t offset, uint32_t signature) {
    uint8_t bytes[4];
    return source.Read(offset, bytes, 4) && LoadLE32(bytes) == signature;
}

struct DirectoryBounds {
    uint64_t start = 0;
    uint64_t end = 0;
};

// The directory at offset with size bytes ending no later than endLimit is
// usable when it is empty or begins with a directory record.
bool UsableDirectory(ZipByteSource& source, uint64_t offset, uint64_t size, uint64_t endLimit) {
    // An overflow-free check that offset + size does not pass endLimit.
    if (offset > endLimit || size > endLimit - offset) return false;
    // An empty directory is accepted without reading anything; a non-empty one must hold at least
    // one fixed record part.
    return size == 0 || (size >= kCentralFixedLength && HasSignatureAt(source, offset, kCentralSignature));
}

// Finds the central directory from the end-of-central-directory record (the
// last one in the file's tail whose comment fits), preferring its ZIP64 form.
bool FindDirectoryFromEnd(ZipByteSource& source, DirectoryBounds& bounds) {
    const uint64_t size = source.Size();
    if (size < kEndFixedLength) return false;
    // An end record is 22 bytes plus a comment of at most 0xFFFF bytes, so it must start within
    // this many bytes of the end.
    const size_t tailLength = static_cast<size_t>(std::min<uint64_t>(size, kEndFixedLength + 0xFFFF));
    const uint64_t tailStart = size - tailLength;
    IoBuffer tail(tailLength);
    if (!source.Read(tailStart, tail.data(), tailLength)) return false;

    // Visits tailLength - 22 down to 0, so the signature nearest the end of the file is tried
    // first.
    for (size_t at = tailLength - kEndFixedLength + 1; at-- > 0;) {
        const uint8_t* end = tail.data() + at;
        if (LoadLE32(end) != kEndSignature) continue;
        const uint64_t endOffset = tailStart + at;
        // The comment length sits at byte 20. A candidate whose comment would run past the file is
        // taken as a signature that happens to occur inside data or a comment.
        if (endOffset + kEndFixedLength + LoadLE16(end + 20) > size) continue;

        uint64_t directorySize = LoadLE32(end + 12);
        uint64_t directoryOffset = LoadLE32(end + 16);
        uint64_t recordsEnd = endOffset;  // the directory lies before this
        // The ZIP64 locator, when present, occupies the 20 bytes right before the end record. Its
        // 64-bit field at byte 8 gives the ZIP64 end record's offset, which must leave room for
        // that record before the locator.
        if (endOffset >= kZip64LocatorLength) {
            uint8_t locator[kZip64LocatorLength];
            uint8_t end64[kZip64EndFixedLength];
            if (source.Read(endOffset - kZip64LocatorLength, locator, sizeof locator) &&
                LoadLE32(locator) == kZip64LocatorSignature) {
                const uint64_t end64Offset = LoadLE64(locator + 8);
                if (end64Offset <= endOffset - kZip64LocatorLength &&
                    kZip64EndFixedLength <= endOffset - kZip64LocatorLength - end64Offset &&
                    source.Read(end64Offset, end64, sizeof end64) && LoadLE32(end64) == kZip64EndSignature) {
                    // The 64-bit directory size and offset replace the saturated 32-bit ones, and
                    // the directory must then end before the ZIP64 end record.
                    directorySize = LoadLE64(end64 + 40);
                    directoryOffset = LoadLE64(end64 + 48);
                    recordsEnd = end64Offset;
                }
            }
        }
        if (UsableDirectory(source, directoryOffset, directorySize, recordsEnd)) {
            bounds = {directoryOffset, directoryOffset + directorySize};
            return true;
        }
        // Bytes put in front of the archive shift every offset it records; the
        // directory then still ends where the end record begins.
        if (directorySize <= recordsEnd &&
            UsableDirectory(source, recordsEnd - directorySize, directorySize, recordsEnd)) {
            bounds = {recordsEnd - directorySize, recordsEnd};
            return true;
        }
        // Only the first end record whose comment fits is judged; if its directory is unusable,
        // the caller falls back to the forward search.
        return false;
    }
    return false;
}

// The first offset at which the directory-record signature occurs, or size.
uint64_t SearchForwardForDirectory(ZipByteSource& source) {
    // Returns size when no signature is found, so ListRecords is handed an empty range.
    const uint64_t size = source.Size();
    Window window(source, size);
    uint64_t offset = 0;
    while (offset + 4 <= size) {
        size_t available = 0;
        const uint8_t* bytes = window.At(offset, kWindowBytes, available);
        if (!bytes || available < 4) break;
        for (size_t i = 0; i + 4 <= available; ++i)
            if (bytes[i] == 0x50 && LoadLE32(bytes + i) == kCentralSignature) return offset + i;
        // Steps back three bytes so that a signature split across two loads is still found at the
        // next load's start. Because available is at least 4, each step advances by at least one
        // byte.
        offset += available - 3;
    }
    return size;
}

// Copies at most length bytes, stopping at a zero byte.
std::string CopyUpToZero(const uint8_t* bytes, size_t length) {
    // memchr never looks past length, so an unterminated field is copied whole.
    const void* zero = std::memchr(bytes, 0, length);
    const size_t used = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) : length;
    return std::string(reinterpret_cast<const char*>(bytes), used);
}

// The data of the first extra-field block with the given id.
bool FindExtraBlock(const std::string& extra, uint16_t id, std::string_view& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(extra.data());
    size_t at = 0;
    // Each block is a 16-bit id, a 16-bit data length and the data. at + 4 <= size keeps
    // extra.size() - at - 4 from wrapping below.
    while (at + 4 <= extra.size()) {
        const uint32_t blockId = LoadLE16(bytes + at);
        const size_t length = LoadLE16(bytes + at + 2);
        // A block running past the field ends the search, so nothing after a malformed block is
        // found.
        if (length > extra.size() - at - 4) return false;
        if (blockId == id) {
            data = std::string_view(extra.data() + at + 4, length);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

// The bitwise, table-free form of the CRC-32 that ZIP stores. 0u - (crc & 1u) is all ones when the
// low bit is set, so the polynomial is XORed in without a branch.
uint32_t Crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Rejects lead bytes C0, C1 and F5 up, a truncated sequence, and bad continuation bytes. After
// decoding, it also rejects overlong three- and four-byte forms, surrogates and code points above
// 0x10FFFF. Example: E0 80 80 decodes to 0, below 0x800, so it is rejected; ED A0 80 decodes to
// D800, a surrogate, so it is rejected.
bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t follow = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // Written as a subtraction so that i + follow cannot overflow; it ensures all the follow
        // bytes exist.
        if (follow > bytes.size() - i - 1) return false;
        for (size_t j = 1; j <= follow; ++j) {
            const auto cc = static_cast<unsigned char>(bytes[i + j]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((follow == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (follow == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += follow + 1;
    }
    return true;
}

// Systems whose archivers write names in the DOS code page: MS-DOS/FAT, OS/2
// HPFS, Windows NTFS and VFAT.
bool MadeByDosFamily(uint16_t versionMadeBy) {
    // The host system is the high byte of version made by.
    const int host = versionMadeBy >> 8;
    return host == 0 || host == 6 || host == 11 || host == 14;
}

std::u16string DecimalText(uint64_t value) {
    const std::string digits = std::to_string(value);
    // The digits are ASCII, so widening each byte to one UTF-16 unit is exact.
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

CZipFile::~CZipFile() { Clear(); }

void CZipFile::SetPath(std::string path) { path_ = std::move(path); }

void CZipFile::SetPath(std::u16string_view path) { path_ = Utf16ToUtf8(path); }

// shrink_to_fit also returns the vector's memory. Because the path is dropped too, Open after
// Clear returns 1.
void CZipFile::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    capped_ = false;
    path_.clear();
}

const ZipCentralEntry* CZipFile::GetEntry(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return nullptr;
    return &entries_[static_cast<size_t>(index)];
}

int CZipFile::Open() {
    // Open starts from an empty list, whereas ReadCentralDirectory on its own appends.
    entries_.clear();
    capped_ = false;
    if (path_.empty()) return 1;
    // Only a regular file: a pipe put in the archive's place cannot hang us.
    const File file = OpenReadOnly(path_, FileKinds::Regular);
    if (!file.IsOpen()) return 1;
    FileSource source(file);
    if (!HasSignatureAt(source, 0, kLocalHeaderSignature)) return 2;
    ReadCentralDirectory(source);
    // 0 even when no directory was found or no record parsed; the entry count tells the caller
    // what was listed.
    return 0;
}

void CZipFile::ReadCentralDirectory(const uint8_t* buffer, size_t size) {
    // A null buffer becomes an empty source, so nothing is listed.
    MemorySource source(buffer, buffer ? size : 0);
    ReadCentralDirectory(source);
}

void CZipFile::ReadCentralDirectory(ZipByteSource& source) {
    DirectoryBounds bounds;
    if (FindDirectoryFromEnd(source, bounds)) {
        ListRecords(source, bounds.start, bounds.end);
        return;
    }
    // The forward search lists from the first record signature to the end of the source, since the
    // directory's true end is unknown.
    ListRecords(source, SearchForwardForDirectory(source), source.Size());
}

void CZipFile::ListRecords(ZipByteSource& source, uint64_t start, uint64_t end) {
    // The window's limit is end, so a record running past the directory end yields too few
    // available bytes and fails to parse.
    Window window(source, end);
    uint64_t offset = start;
    while (offset < end) {
        size_t available = 0;
        const uint8_t* record = window.At(offset, kMaxRecordLength, available);
        // Listing stops silently at the first record that cannot be read or parsed, keeping those
        // already listed.
        if (!record) return;
        ZipCentralEntry entry;
        const uint32_t length = ParseCentralEntry(record, available, entry);
        if (length == 0) return;
        // The cap is tested after a record parses, so capped_ means at least one more parsable
        // record was left unlisted.
        if (entries_.size() >= kMaxListedMembers) {
            capped_ = true;
            return;
        }
        entries_.push_back(std::move(entry));
        // length is at least 46, so the loop always advances.
        offset += length;
    }
}

uint32_t CZipFile::ParseCentralEntry(const uint8_t* position, size_t available, ZipCentralEntry& entry) {
    if (!position || available < kCentralFixedLength || LoadLE32(position) != kCentralSignature) return 0;
    // Resetting first means no field from an earlier use of entry survives.
    entry = ZipCentralEntry{};
    entry.signature = LoadLE32(position);
    entry.versionMadeBy = LoadLE16(position + 4);
    entry.versionNeeded = LoadLE16(position + 6);
    entry.flags = LoadLE16(position + 8);
    entry.compression = LoadLE16(position + 10);
    entry.modTime = LoadLE16(position + 12);
    entry.modDate = LoadLE16(position + 14);
    entry.crc32 = LoadLE32(position + 16);
    entry.compressedSize = LoadLE32(position + 20);
    entry.uncompressedSize = LoadLE32(position + 24);
    entry.nameLength = LoadLE16(position + 28);
    entry.extraLength = LoadLE16(position + 30);
    entry.commentLength = LoadLE16(position + 32);
    entry.diskNumberStart = LoadLE16(position + 34);
    entry.internalAttributes = LoadLE16(position + 36);
    entry.externalAttributes = LoadLE32(position + 38);
    entry.localHeaderOffset = LoadLE32(position + 42);
    // At most 46 + 3 × 65535, so the uint32_t cannot overflow.
    const uint32_t length = entry.RecordLength();
    // On overrun the entry is left default rather than half filled.
    if (length > available) {
        entry = ZipCentralEntry{};
        return 0;
    }
    const uint8_t* field = position + kCentralFixedLength;
    // nameLength keeps the stored length even when the copy is cut at a zero byte; ZipMemberName
    // compares the two.
    entry.name = CopyUpToZero(field, entry.nameLength);
    field += entry.nameLength;
    // The extra field is copied byte for byte, zero bytes included, because FindExtraBlock walks
    // it as binary.
    entry.extra.assign(reinterpret_cast<const char*>(field), entry.extraLength);
    field += entry.extraLength;
    entry.comment = CopyUpToZero(field, entry.commentLength);
    return length;
}

uint32_t CZipFile::ReadLittleEndian(const uint8_t* bytes, int widthBits) {
    // Any other width gives 0 without reading bytes.
    if (widthBits != 8 && widthBits != 16 && widthBits != 24 && widthBits != 32) return 0;
    return static_cast<uint32_t>(LoadLE(bytes, static_cast<size_t>(widthBits / 8)));
}

ZipMemberSizes ZipMemberSizesOf(const ZipCentralEntry& entry) {
    ZipMemberSizes sizes{entry.uncompressedSize, entry.compressedSize, entry.localHeaderOffset};
    std::string_view data;
    if (!FindExtraBlock(entry.extra, 0x0001, data)) return sizes;
    // The ZIP64 field holds, in this order, only the values whose 32-bit
    // fields are saturated.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    size_t at = 0;
    // A value is replaced only when its 32-bit field is 0xFFFFFFFF and 8 bytes remain. Example:
    // only compressedSize saturated means the block's first 8 bytes are the compressed size.
    auto take = [&](uint64_t& value, uint32_t stored) {
        if (stored != 0xFFFFFFFFu) return;
        // When the block is too short, the 32-bit value stands and at does not advance.
        if (at + 8 > data.size()) return;
        value = LoadLE64(bytes + at);
        at += 8;
    };
    take(sizes.uncompressed, entry.uncompressedSize);
    take(sizes.compressed, entry.compressedSize);
    take(sizes.localHeaderOffset, entry.localHeaderOffset);
    return sizes;
}

std::u16string ZipMemberName(const ZipCentralEntry& entry) {
    // Flag bit 11 marks the stored name as UTF-8.
    if (entry.flags & 0x0800) return Utf8ToUtf16(entry.name);
    // Info-ZIP's Unicode path field: version 1, the CRC-32 of the stored name
    // field, then the name in UTF-8. A CRC that does not match means the name
    // was changed by a tool that did not know the field; the field is stale.
    std::string_view unicode;
    // The block must hold at least the version byte and the CRC: 1 + 4 bytes, with the name from
    // byte 5.
    if (FindExtraBlock(entry.extra, 0x7075, unicode) && unicode.size() >= 5 && unicode[0] == 1) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(unicode.data());
        // The CRC covers the whole stored field, so a name cut at a zero byte (shorter than
        // nameLength) cannot be checked and the block is ignored.
        if (entry.name.size() == entry.nameLength && LoadLE32(bytes + 1) == Crc32(entry.name))
            return Utf8ToUtf16(CopyUpToZero(bytes + 5, unicode.size() - 5));
    }
    if (!MadeByDosFamily(entry.versionMadeBy) && IsValidUtf8(entry.name)) return Utf8ToUtf16(entry.name);
    return DosCodePageToUtf16(entry.name);
}

std::u16string ZipModifiedText(uint16_t dosDate, uint16_t dosTime) {
    // February has 29 days here; 29 February is rejected below for non-leap years.
    static constexpr int kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Bits: year 7 (from 1980), month 4, day 5, hour 5, minute 6, seconds/2 5. Example: dosTime
    // 0x6B5F gives hour 13, minute 26 and a seconds field of 31, meaning 62 s, so the check below
    // returns "Err".
    const int year = (dosDate >> 9) + 1980;
    const int month = (dosDate >> 5) & 0x0F;
    const int day = dosDate & 0x1F;
    const int hour = dosTime >> 11;
    const int minute = (dosTime >> 5) & 0x3F;
    const int second = (dosTime & 0x1F) * 2;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 59)
        return u"Err";

    std::tm stored{};
    stored.tm_year = year - 1900;
    stored.tm_mon = month - 1;
    stored.tm_mday = day;
    stored.tm_hour = hour;
    stored.tm_min = minute;
    stored.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies.
    stored.tm_isdst = -1;
    std::tm local = stored;
    std::tm shown{};
    // mktime normalises its argument. If any field moved, the stored time does not exist in the
    // local zone.
    if (std::mktime(&local) != static_cast<std::time_t>(-1) && local.tm_year == stored.tm_year &&
        local.tm_mon == stored.tm_mon && local.tm_mday == stored.tm_mday && local.tm_hour == stored.tm_hour &&
        local.tm_min == stored.tm_min && local.tm_sec == stored.tm_sec) {
        shown = local;  // with the zone and weekday of local time
    } else {
        // A wall-clock time that the local zone skips (a daylight-saving gap)
        // is still shown as stored; only its weekday is worked out.
        std::tm utc = stored;
        utc.tm_isdst = 0;
        // timegm is used on a copy only to fill in tm_wday and tm_yday for strftime; its time_t
        // result is ignored.
        timegm(&utc);
        shown = stored;
        shown.tm_wday = utc.tm_wday;
        shown.tm_yday = utc.tm_yday;
    }
    char text[128];
    // %c uses the current locale. A result that does not fit 128 bytes gives 0 and so "Err"; the
    // text is then converted as UTF-8.
    const size_t length = std::strftime(text, sizeof text, "%c", &shown);
    if (length == 0) return u"Err";
    return Utf8ToUtf16(std::string_view(text, length));
}

ZipMemberTexts ZipMemberTextsOf(const ZipCentralEntry& entry) {
    // Sizes come from the ZIP64 block when present, so members over 4 GiB show their true sizes.
    const ZipMemberSizes sizes = ZipMemberSizesOf(entry);
    return {ZipMemberName(entry), ZipModifiedText(entry.modDate, entry.modTime), DecimalText(sizes.uncompressed),
            DecimalText(sizes.compressed)};
}

}  // namespace velm
