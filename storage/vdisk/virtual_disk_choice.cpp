#include "storage/vdisk/virtual_disk_choice.h"

#include <algorithm>

#include "platform/file.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "storage/vdisk/hds_reader.h"
#include "storage/vdisk/image_file.h"
#include "storage/vdisk/qcow_reader.h"
#include "storage/vdisk/qed_reader.h"
#include "storage/vdisk/vdi_reader.h"
#include "storage/vdisk/vhd_reader.h"
#include "storage/vdisk/vhdx_reader.h"
#include "storage/vdisk/vmdk_reader.h"

namespace velm {

std::string g_VirtualDiskPath;
std::string g_VboxPath;

namespace {

// Written and read on the GUI thread (or velmscan's main) only.
bool g_VirtualDiskOpen = false;

// A machine file is a few KiB of XML; more than this is not read.
constexpr uint64_t kMaxVboxBytes = 16u << 20;
// The longest location taken (a Linux path).
constexpr size_t kMaxLocationBytes = 4095;

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character of a numeric reference ("#38", "#x26"); 0 when it names none
// that a path can hold.
uint32_t NumericReference(const std::string& digits) {
    const bool hex = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
    const size_t first = hex ? 2 : 1;
    if (digits.size() <= first || digits.size() > first + 8) return 0;
    uint32_t c = 0;
    for (size_t i = first; i < digits.size(); ++i) {
        const char d = digits[i];
        uint32_t v;
        if (d >= '0' && d <= '9')
            v = static_cast<uint32_t>(d - '0');
        else if (hex && d >= 'a' && d <= 'f')
            v = static_cast<uint32_t>(d - 'a' + 10);
        else if (hex && d >= 'A' && d <= 'F')
            v = static_cast<uint32_t>(d - 'A' + 10);
        else
            return 0;
        c = c * (hex ? 16 : 10) + v;
        if (c > 0x10FFFF) return 0;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return 0;
    return c;
}

// An attribute value with its entity and character references replaced;
// false when a reference names no character (or NUL).
bool DecodeXmlText(const std::string& raw, std::string& out) {
    static const std::pair<const char*, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out.push_back(raw[i]);
            continue;
        }
        const size_t end = raw.find(';', i + 1);
        if (end == std::string::npos) return false;
        const std::string name = raw.substr(i + 1, end - i - 1);
        if (!name.empty() && name[0] == '#') {
            const uint32_t c = NumericReference(name);
            if (c == 0) return false;
            AppendUtf8(out, c);
        } else {
            const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                            [&](const auto& entry) { return name == entry.first; });
            if (named == std::end(kNamed)) return false;
            out.push_back(named->second);
        }
        i = end;
    }
    return true;
}

// The probe's readers in their order, with the codes they give.
struct ProbeStep {
    char type;
    VirtualDiskReader* reader;
};
const ProbeStep kProbeOrder[] = {
    {VirtualDiskQcow, &g_QcowReader}, {VirtualDiskQed, &g_QedReader}, {VirtualDiskParallels, &g_HdsReader},
    {VirtualDiskVdi, &g_VdiReader},   {VirtualDiskVhd, &g_VhdReader}, {VirtualDiskVhdx, &g_VhdxReader},
};

// What the last probe learnt of its file beyond the result: what the QCOW
// step found that the QCOW reader does not read, the backing file a QCOW or
// QED header named, and why the reader that recognised the file refused it.
struct ProbeNote {
    std::string path;
    QcowUnsupported qcow = QcowUnsupported::None;
    bool backed = false;
    std::string backingFile;
    std::string damage;
};
ProbeNote g_ProbeNote;

std::u16string Quoted(const std::string& name) { return u"\"" + Utf8ToUtf16(name) + u"\""; }

// A reader's word on why it refused a file, as a sentence.
std::u16string Sentence(const std::string& why) {
    if (why.empty()) return {};
    const char last = why.back();
    return Utf8ToUtf16(why) + (last == '.' || last == ':' || last == '!' ? u"" : u".");
}

// What is wrong with a file that is there but cannot be read as one (what
// names it: "The virtual file ...", "The extent file ..."); "" when it is a
// regular file, or not there.
std::u16string NotARegularFile(const std::u16string& what, const std::string& path) {
    if (IsFolder(path)) return what + u" is a folder, not a regular file, so it cannot be read.";
    if (FileExists(path) && !IsRegularFile(path))
        return what + u" is not a regular file (it is a pipe, a socket or a device), so it cannot be read.";
    return {};
}

// The refusal of a VHD, and in reason what the user can do about it.
std::u16string CheckVhdChain(const std::string& path, std::u16string& reason) {
    std::string why;
    switch (OpenVhdChain(path, &why)) {
        case VhdChainResult::Ready: return {};
        case VhdChainResult::Damaged: reason = Sentence(why); return kVirtualFileCorruptedText;
        case VhdChainResult::ParentNotFound:
            if (!why.empty()) {
                // A parent that is there by its name but no file a disk is read from.
                const std::string there = ContainedPath(FolderOf(path), why);
                reason = there.empty() ? std::u16string() : NotARegularFile(u"The parent file " + Quoted(why), there);
                if (reason.empty()) reason = u"The parent file " + Quoted(why) + u" is missing.";
            }
            return kParentNotFoundText;
        case VhdChainResult::ParentCannotOpen: return kParentInUseText;
        case VhdChainResult::ParentDamaged: reason = Sentence(why); return kParentCorruptedText;
        case VhdChainResult::ParentLoops: reason = Utf8ToUtf16(why); return kParentCorruptedText;
        case VhdChainResult::ChainTooDeep: reason = Utf8ToUtf16(why); return kParentNotFoundText;
    }
    return kParentCorruptedText;
}

// Why the extent file a descriptor names as name is not read: it lies
// outside the descriptor's folder, is no regular file, or is missing.
std::u16string ExtentRefusal(const std::string& name) {
    const std::u16string what = u"The extent file " + Quoted(name) + u" that it names";
    const std::string path = ContainedPath(g_VmdkReader.descriptorFolder(), name);
    if (path.empty())
        return what +
               u" lies outside the descriptor's folder, and only files in that folder are read: keep every "
               u"extent file there, named without a folder of its own.";
    if (std::u16string wrong = NotARegularFile(what, path); !wrong.empty()) return wrong;
    return what + u" is missing: keep every extent file in the descriptor's folder.";
}

std::u16string CheckVmdk(const std::string& path, std::u16string& reason) {
    std::string status;
    switch (g_VmdkReader.Open(status, path)) {
        case CannotOpen: return kVirtualFileInUseText;
        case Damaged: return kSelectValidFileText;
        case NotThisFormat: reason = Sentence(g_VmdkReader.damage()); return kVirtualFileCorruptedText;
        case Opened: break;
    }
    static const char* const kReadable[] = {
        "twoGbMaxExtentSparse", "twoGbMaxExtentFlat", "monolithicSparse", "monolithicFlat", "vmfs", "flat"};
    for (const char* createType : kReadable)
        if (status == createType) return {};
    if (status == "Damaged") {
        if (const std::string& missing = g_VmdkReader.missingExtent(); !missing.empty())
            reason = ExtentRefusal(missing);
        else
            reason = Sentence(g_VmdkReader.damage());
        return kVirtualFileCorruptedText;
    }
    return kChooseCorrectFileText;
}

// The refusal of a file that a reader of the probe recognised and refused
// (a QCOW, QED, Parallels, VDI or VHDX file), and in reason why.
std::u16string DamagedRefusal(char type, const std::string& path, std::u16string& reason) {
    const ProbeNote note = g_ProbeNote.path == path ? g_ProbeNote : ProbeNote{};
    if (note.backed) {
        // Not damaged: a disk that is read only with another file, in the
        // words of a file the reader does not read.
        reason = BackingFileText(VirtualDiskFormatName(type), note.backingFile, path);
        return kSelectValidFileText;
    }
    reason = type == VirtualDiskQcow && note.qcow != QcowUnsupported::None ? QcowUnsupportedText(note.qcow, path)
                                                                           : Sentence(note.damage);
    return kVirtualFileCorruptedText;
}

// Why no reader could open path: it is not there, it is no file that can be
// read as a disk, or (the chooser's own words) another program holds it.
std::u16string CannotOpenRefusal(const std::string& path) {
    const bool named = !g_VboxPath.empty() && path == g_VirtualDiskPath && path != g_VboxPath;
    const std::u16string what =
        named ? u"The disk file " + Utf8ToUtf16(path) + u" that the machine file " + Utf8ToUtf16(g_VboxPath) + u" names"
              : u"The virtual file " + Utf8ToUtf16(path);
    if (!FileExists(path)) return what + u" was not found.";
    // A regular file or a disk that opens now was held by another program.
    if (IsFolder(path) || (!OpenReadOnly(path, FileKinds::RegularOrBlockDevice).IsOpen() && !IsRegularFile(path)))
        if (std::u16string wrong = NotARegularFile(what, path); !wrong.empty()) return wrong;
    return kVirtualFileInUseText;
}

}  // namespace

bool IsVboxPath(const std::string& path) { return EndsWithNoCase(path, ".vbox"); }

std::string ResolveVboxLocation(const std::string& vboxPath) {
    File file = OpenReadOnly(vboxPath, FileKinds::Regular);
    if (!file.IsOpen()) return {};
    std::string text(static_cast<size_t>(std::min(file.Size(), kMaxVboxBytes)), '\0');
    const int64_t read = file.ReadAt(text.data(), text.size(), 0);
    text.resize(read > 0 ? static_cast<size_t>(read) : 0);
    const size_t at = text.find("location=");
    if (at == std::string::npos || text.size() - at < 12) return {};
    const size_t open = text.find('"', at + 9);
    const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos || close - open - 1 > kMaxLocationBytes) return {};
    std::string location;
    if (!DecodeXmlText(text.substr(open + 1, close - open - 1), location)) return {};
    // The location is always taken inside the machine file's own folder.
    return ContainedPath(FolderOf(vboxPath), location);
}

void ChooseVirtualDiskPath(const std::string& path) {
    g_VirtualDiskPath = path;
    g_VboxPath.clear();
    if (!IsVboxPath(path)) return;
    g_VboxPath = path;
    std::string disk = ResolveVboxLocation(path);
    if (!disk.empty()) g_VirtualDiskPath = std::move(disk);
}

ImageOpenResult ProbeVirtualDisk(const std::string& path) {
    CloseVirtualDiskReaders();
    ImageOpenResult result = NotThisFormat;
    g_ProbeNote = ProbeNote{path};
    for (const ProbeStep& step : kProbeOrder) {
        std::string status;
        result = step.reader->Open(status, path);
        if (step.type == VirtualDiskQcow) {
            g_ProbeNote.qcow = g_QcowReader.unsupported();
            g_ProbeNote.backed = g_ProbeNote.qcow == QcowUnsupported::BackingFile;
            g_ProbeNote.backingFile = g_QcowReader.backingFile();
        } else if (step.type == VirtualDiskQed && result == Damaged && g_QedReader.hasBackingFile()) {
            g_ProbeNote.backed = true;
            g_ProbeNote.backingFile = g_QedReader.backingFile();
        }
        if (result == Damaged) g_ProbeNote.damage = status;
        if (result == Opened || result == Damaged) {
            g_VirtualDiskType = step.type;
            return result;
        }
        step.reader->Close();
        // A file that cannot be opened cannot be opened by the later readers
        // either; no earlier probe's code is left to select a reader.
        if (result == CannotOpen && step.type == VirtualDiskQcow) {
            g_VirtualDiskType = VirtualDiskNone;
            return result;
        }
    }
    g_VirtualDiskType = VirtualDiskVmdk;
    return result;
}

std::u16string CheckVirtualDisk(const std::string& path, ImageOpenResult probe) {
    std::u16string refusal;
    std::u16string reason;  // said after the refusal: why, and what the user can do
    const char type = g_VirtualDiskType.load();
    const QcowUnsupported qcow = g_ProbeNote.path == path ? g_ProbeNote.qcow : QcowUnsupported::None;
    if (path.empty()) {
        refusal = kNoVirtualPathText;
    } else if (probe == CannotOpen) {
        refusal = CannotOpenRefusal(path);
    } else if (type == VirtualDiskVmdk && qcow == QcowUnsupported::Version3) {
        // A QCOW file that no other reader took: not read as a raw disk
        // whatever its name, but refused as a ".qcow2" file is.
        refusal = kSelectValidFileText;
        reason = QcowUnsupportedText(qcow, path);
    } else if (type == VirtualDiskQcow || type == VirtualDiskQed || type == VirtualDiskParallels ||
               type == VirtualDiskVdi || type == VirtualDiskVhdx) {
        if (probe == Damaged) refusal = DamagedRefusal(type, path, reason);
    } else if (type == VirtualDiskVhd) {
        refusal = probe == Damaged ? DamagedRefusal(type, path, reason) : CheckVhdChain(path, reason);
    } else {
        refusal = CheckVmdk(path, reason);
    }
    if (!refusal.empty()) CloseVirtualDiskReaders();
    if (!refusal.empty() && !reason.empty()) refusal += u"\n\n" + reason;
    g_VirtualDiskOpen = refusal.empty();
    return refusal;
}

std::u16string OpenVirtualDisk(const std::string& path) { return CheckVirtualDisk(path, ProbeVirtualDisk(path)); }

void CloseVirtualDiskReaders() {
    for (char type : {VirtualDiskQcow, VirtualDiskQed, VirtualDiskParallels, VirtualDiskVdi, VirtualDiskVhd,
                      VirtualDiskVhdx, VirtualDiskVmdk})
        ReaderForType(type).Close();
    g_VhdParentReader.Close();
    g_VhdGrandparentReader.Close();
    g_VirtualDiskOpen = false;
}

bool VirtualDiskIsOpen() { return g_VirtualDiskOpen; }

std::u16string VirtualDiskFormatName(char type) {
    switch (type) {
        case VirtualDiskQcow: return g_QcowReader.version() == 1 ? u"QCOW" : u"QCOW2";
        case VirtualDiskQed: return u"QED";
        case VirtualDiskParallels: return u"Parallels";
        case VirtualDiskVdi: return u"VDI";
        case VirtualDiskVhd: return u"VHD";
        case VirtualDiskVhdx: return u"VHDX";
        default: return u"VMDK";
    }
}

GeometryCacheEntry VirtualDiskCacheEntry(char type) {
    const uint64_t bytes = ReaderForType(type).DiskBytes();
    GeometryCacheEntry entry;
    entry.kind = u"VMM";
    entry.mediaType = u"Virtual File";
    entry.model = u"Virtual Disk " + VirtualDiskFormatName(type);
    entry.cylinder = Utf8ToUtf16(std::to_string(bytes / 512 / 16065));
    entry.head = u"255";
    entry.sectorsPerTrack = u"63";
    entry.size = Utf8ToUtf16(std::to_string(bytes));
    entry.bytesPerSector = u"512";
    return entry;
}

}  // namespace velm
