#pragma once
// The file systems the program reads, parsed once from the names it keeps
// beside a volume ("FAT12", "FAT16", "FAT32", "NTFS"): the source page's
// choice, a partition's, a found file system's type name. Code decides by the
// kind; the name stays for what is shown and stored.
#include <cstdint>
#include <string>
#include <string_view>

namespace velm {

enum class FileSystemKind : uint8_t { None, Fat12, Fat16, Fat32, Ntfs };

// "FAT12", "FAT16", "FAT32", "NTFS" (exactly, case counts); anything else None.
FileSystemKind ParseFileSystemKind(std::u16string_view name);
// The name of a kind; empty for None.
std::u16string_view FileSystemKindName(FileSystemKind kind);

constexpr bool IsFat(FileSystemKind kind) {
    return kind == FileSystemKind::Fat12 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat32;
}

// A file-system name as the program keeps it beside a volume, parsed when it
// is set.
class FileSystemName {
public:
    FileSystemName() = default;
    FileSystemName& operator=(std::u16string_view name);

    const std::u16string& Text() const { return text_; }
    FileSystemKind Kind() const { return kind_; }
    bool IsFat() const { return velm::IsFat(kind_); }
    bool IsNtfs() const { return kind_ == FileSystemKind::Ntfs; }
    void clear() { *this = std::u16string_view(); }

private:
    std::u16string text_;
    FileSystemKind kind_ = FileSystemKind::None;
};

}  // namespace velm
