#pragma once
// The member list of a ZIP archive, as the preview shows it: names, sizes and
// modification dates from the central directory. Nothing is decompressed.
//
// The archive is never read whole: the end-of-central-directory record (and
// its ZIP64 form) is looked for in the file's tail and only the directory it
// names is read, so listing a multi-gigabyte archive costs what its directory
// costs. Archives without a usable end record are searched forward for their
// first directory record. Every length and offset is checked against the
// file, and the listing stops after kMaxListedMembers members.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One central-directory file header: its fixed part as stored (little-endian
// on disk) and copies of its three variable fields.
struct ZipCentralEntry {
    uint32_t signature = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t compression = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    std::string name;     // the stored name, cut at its first zero byte
    std::string extra;    // the whole extra field (binary; zero bytes kept)
    std::string comment;  // the member comment, cut at its first zero byte

    // Bytes the record occupies in the archive.
    uint32_t RecordLength() const { return 46u + nameLength + extraLength + commentLength; }
};

// Random access to the archive's bytes: a file or a buffer.
class ZipByteSource {
public:
    virtual ~ZipByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly length bytes at offset; false when they cannot be had.
    virtual bool Read(uint64_t offset, uint8_t* out, size_t length) = 0;
};

class CZipFile {
public:
    // Beyond this many members the listing stops and IsListingCapped() says so:
    // a crafted directory of millions of tiny records must not flood the
    // preview or memory.
    static constexpr size_t kMaxListedMembers = 100000;

    CZipFile() = default;
    virtual ~CZipFile();
    CZipFile(const CZipFile&) = delete;
    CZipFile& operator=(const CZipFile&) = delete;

    // A Linux path (UTF-8 bytes), or the program's UTF-16 text of one.
    void SetPath(std::string path);
    void SetPath(std::u16string_view path);
    const std::string& path() const { return path_; }

    // Drops every entry and the path.
    void Clear();

    // 0 the archive's directory was read (possibly with no entries), 1 the path
    // is empty or the file cannot be opened for reading (a folder, a device or
    // a pipe counts as not openable), 2 the file does not begin with a local
    // file header.
    int Open();

    int GetEntryCount() const { return static_cast<int>(entries_.size()); }
    // Null for an index outside 0 to count - 1.
    const ZipCentralEntry* GetEntry(int index) const;
    // The listing stopped at kMaxListedMembers; the archive holds more.
    bool IsListingCapped() const { return capped_; }

    // Lists the members of an archive held in a buffer (or any byte source),
    // appending them to the entries: the directory named by the end record,
    // else the forward search.
    void ReadCentralDirectory(const uint8_t* buffer, size_t size);
    void ReadCentralDirectory(ZipByteSource& source);

    // Parses the central-directory record at position, of which available
    // bytes may be read. Gives the record's length, or 0 when fewer than 46
    // bytes remain, the signature is wrong or the variable fields overrun.
    static uint32_t ParseCentralEntry(const uint8_t* position, size_t available, ZipCentralEntry& entry);

    // The unsigned little-endian value of width 8, 16, 24 or 32 bits; any other
    // width gives 0.
    static uint32_t ReadLittleEndian(const uint8_t* bytes, int widthBits);

private:
    void ListRecords(ZipByteSource& source, uint64_t start, uint64_t end);

    std::string path_;
    std::vector<ZipCentralEntry> entries_;
    bool capped_ = false;
};

// A member's sizes and local-header offset, taken from the ZIP64 extended
// information field where the 32-bit fields say so (0xFFFFFFFF).
struct ZipMemberSizes {
    uint64_t uncompressed = 0;
    uint64_t compressed = 0;
    uint64_t localHeaderOffset = 0;
};
ZipMemberSizes ZipMemberSizesOf(const ZipCentralEntry& entry);

// The member's name as text: UTF-8 when the archive says so (flag bit 11, or
// an Info-ZIP Unicode path field that belongs to this name), the stored bytes
// as UTF-8 when a Unix-like system made the entry and they are valid UTF-8,
// otherwise the DOS code page (437).
std::u16string ZipMemberName(const ZipCentralEntry& entry);

// A DOS date and time as the locale's date and time ("%c"), the stored wall
// clock taken as local time; "Err" when they form no valid date and time.
std::u16string ZipModifiedText(uint16_t dosDate, uint16_t dosTime);

// The four texts of one row of the preview's member list: "File Name",
// "Modified Date", "Actual Size", "Compressed Size".
struct ZipMemberTexts {
    std::u16string name;
    std::u16string modified;
    std::u16string actualSize;
    std::u16string compressedSize;
};
ZipMemberTexts ZipMemberTextsOf(const ZipCentralEntry& entry);

}  // namespace velm
