/*
 * Maps file-system names to FileSystemKind through kNames, which ParseFileSystemKind and
 * FileSystemKindName both search in order; FileSystemName keeps the text and re-parses its kind on
 * every assignment.
 */
#include "engine/volume/file_system_kind.h"

namespace velm {

namespace {

struct KindName {
    FileSystemKind kind;
    std::u16string_view name;
};

constexpr KindName kNames[] = {
    {FileSystemKind::Fat12, u"FAT12"},
    {FileSystemKind::Fat16, u"FAT16"},
    {FileSystemKind::Fat32, u"FAT32"},
    {FileSystemKind::Ntfs, u"NTFS"},
};

}  // namespace

FileSystemKind ParseFileSystemKind(std::u16string_view name) {
    for (const KindName& k : kNames)
        if (k.name == name) return k.kind;
    return FileSystemKind::None;
}

std::u16string_view FileSystemKindName(FileSystemKind kind) {
    for (const KindName& k : kNames)
        if (k.kind == kind) return k.name;
    return {};
}

FileSystemName& FileSystemName::operator=(std::u16string_view name) {
    text_.assign(name);
    // Parsing the stored copy keeps Kind() matching Text().
    kind_ = ParseFileSystemKind(text_);
    return *this;
}

}  // namespace velm
