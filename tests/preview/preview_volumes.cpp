/*
 * Builds the files the preview tests expect, puts them on cached FAT32 and NTFS images, and scans
 * an image into the found lists as if it were the first physical drive. Pictures are drawn pixel
 * by pixel and encoded by Qt, except GIF, which is written here by hand. The RTF letter, a text
 * file, a PNG cut after its header, a large file, two same-named files in different folders and a
 * ZIP made by the zip tool complete the set. PreviewFiles builds the set once, and both image
 * builders and all lookups read it. A recording opener and a name search over the found records
 * serve the tests.
 */
#include "tests/preview/preview_volumes.h"

#include <QBuffer>
#include <QImage>

#include <sys/stat.h>
#include <filesystem>
#include <sstream>

#include "engine/fat/deleted_scan.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/scan/scan_mode.h"
#include "engine/save/walk.h"
#include "engine/volume/volume_geometry.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "tests/save/save_test_support.h"
#include "tests/storage/source_guard.h"
#include "tests/support/fixtures.h"

namespace velm::test {
namespace {

namespace fs = std::filesystem;

// A disc of colour b on a of its own pixels, set one by one so that the
// picture is the same whichever process makes it, with or without a
// screen.
QImage Drawn(int w, int h, QColor a, QColor b) {
    // RGB32 has no alpha channel, so every format stores the same opaque pixels.
    QImage image(w, h, QImage::Format_RGB32);
    // 96 dots per inch whatever the screen: the writers store it.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Coordinates are scaled so that the ellipse's half-axes are a quarter of the size.
            // For w = 120, x = 90 gives dx = 1, on the edge, so the disc spans half the width and
            // half the height.
            const double dx = (x - w / 2.0) / (w / 4.0), dy = (y - h / 2.0) / (h / 4.0);
            image.setPixelColor(x, y, dx * dx + dy * dy <= 1 ? b : a);
        }
    return image;
}

std::string Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Throws when Qt has no writer for the format, for example when no TIFF plugin is installed,
    // instead of storing an empty file.
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("Qt cannot write ") + format);
    return bytes.toStdString();
}

// Qt reads GIF but does not write it: an uncompressed GIF (each pixel its
// own LZW code, the table cleared before it grows past nine-bit codes).
std::string GifOf(int w, int h) {
    std::string out = "GIF89a";
    // Little-endian 16-bit field: 300 is written as 44, then 1.
    auto u16 = [&](int v) {
        out.push_back(char(v & 0xFF));
        out.push_back(char(v >> 8));
    };
    u16(w);
    u16(h);
    out += std::string("\xF7\x00\x00", 3);  // global table of 256 colours
    // Each palette entry is three bytes, computed from i, so the table needs no stored data.
    for (int i = 0; i < 256; ++i) out += {char(i), char(255 - i), char(i / 2)};
    // Image descriptor: left, top, width and height follow, then a flags byte of 0, so no local
    // colour table.
    out += ",";
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    out.push_back(0);
    out.push_back(8);  // minimum code size
    std::string data;
    uint32_t bits = 0;
    int count = 0;
    // Packs 9-bit codes least significant bit first and emits each full byte. At most 7 leftover
    // bits plus 9 new ones ever sit in bits, so 32 bits are enough.
    auto code = [&](int c) {
        bits |= uint32_t(c) << count;
        count += 9;
        while (count >= 8) {
            data.push_back(char(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    int sinceClear = 0;
    code(256);
    for (int i = 0; i < w * h; ++i) {
        // After a clear, the first literal adds no table entry and each later one adds one from
        // 258. After 254 literals the table reaches 510, so clearing here keeps every code nine
        // bits wide.
        if (sinceClear == 254) {
            code(256);
            sinceClear = 0;
        }
        // The pixel index picks the palette entry: pixel 40 gives 280 & 255 = 24.
        code((i * 7) & 0xFF);
        ++sinceClear;
    }
    code(257);
    // Flushes the last partial byte; its unused high bits stay zero.
    if (count > 0) data.push_back(char(bits & 0xFF));
    // Data goes out in sub-blocks of at most 255 bytes, each after its length byte: 600 bytes
    // become blocks of 255, 255 and 90.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t n = std::min<size_t>(255, data.size() - at);
        out.push_back(char(n));
        out += data.substr(at, n);
    }
    // A zero-length block ends the image data, and ';' ends the file.
    out.push_back(0);
    out += ";";
    return out;
}

// A letter as a word processor writes it: a bold heading in a font of its
// own, italic and red words, a table, an accent and the euro sign.
const std::string kRtf =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
    "{\\colortbl ;\\red192\\green0\\blue0;}{\\info{\\title Hidden}}\\viewkind4\\uc1\n"
    "\\pard\\qc\\f1\\fs36\\b Invitation\\b0\\par\n"
    "\\pard\\f0\\fs24 Dear reader,\\par\n"
    "The caf\\'e9 opens at nine\\tab sharp; the \\i terrace\\i0  is \\cf1 red\\cf0 .\\par\n"
    "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl Coffee\\cell \\u8364? 2\\cell\\row\n"
    "\\trowd\\trgaph108\\cellx3000\\cellx6000\\pard\\intbl Cake\\cell \\u8364? 4\\cell\\row\n"
    "\\pard \\u8364? 5 each.\\par}";

// Order matters: files[2] must stay image.png because broken.png is cut from it. The third and
// fourth fields mark a deleted file and its time; the others take defaults.
std::vector<PreviewFile> MakeFiles() {
    std::vector<PreviewFile> files;
    // The deleted picture first, so that its clusters follow each other.
    files.push_back({"gone.jpg", Encoded(Drawn(90, 60, Qt::darkGreen, Qt::yellow), "JPG"), true, 1264939200});
    files.push_back({"Pictures/photo.jpg", Encoded(Drawn(120, 80, Qt::blue, Qt::white), "JPG"), false, 1118836800});
    files.push_back({"Pictures/image.png", Encoded(Drawn(64, 48, Qt::red, Qt::green), "PNG")});
    files.push_back({"Pictures/pic.bmp", Encoded(Drawn(50, 30, Qt::cyan, Qt::black), "BMP")});
    files.push_back({"Pictures/anim.gif", GifOf(40, 30)});
    files.push_back({"Pictures/scan.tif", Encoded(Drawn(70, 50, Qt::magenta, Qt::gray), "TIFF")});
    files.push_back({"Pictures/icon.ico", Encoded(Drawn(32, 32, Qt::darkBlue, Qt::white), "ICO")});
    files.push_back({"Pictures/dot.gif", GifOf(1, 1)});
    files.push_back({"Docs/letter.rtf", kRtf});
    files.push_back({"Docs/notes.txt", PatternBytes(1500, 3)});
    // A picture whose header is whole and whose body is not.
    const std::string png = files[2].bytes;
    // 33 bytes are the 8-byte PNG signature plus the 25-byte IHDR chunk (length, type, 13 data
    // bytes, CRC). The size can be read, but the rest does not decode.
    files.push_back({"Docs/broken.png", png.substr(0, 33) + PatternBytes(400, 5)});
    // 6 MiB, large enough for a copy to be held and stopped partway.
    files.push_back({"big.bin", PatternBytes(6u << 20, 9)});
    // The same name in two folders makes FoundFilesNamed return two records; callers choose one by
    // parent folder.
    files.push_back({"A/same.txt", PatternBytes(700, 11)});
    files.push_back({"B/same.txt", PatternBytes(900, 12)});
    return files;
}

// The archive, made by zip: a text member it deflates, a member it stores,
// one in a folder, and a member comment.
std::string MakeZip() {
    TempDir dir;
    WriteFileBytes(dir / "readme.txt", std::string(1000, 'r') + "\n");
    WriteFileBytes(dir / "data.bin", PatternBytes(3000, 21));
    fs::create_directory(dir / "sub");
    WriteFileBytes(dir / "sub/inner.txt", "inner text\n");
    // Fixed times, so that the archive's bytes are the same in every run.
    for (const char* member : {"readme.txt", "data.bin", "sub/inner.txt"}) SetMtime(dir / member, 1577880000);
    // Runs zip inside dir so that member names stay relative. -X drops extra attributes, -n .bin
    // stores data.bin undeflated, and -c reads one comment per member from the given input.
    RunToolOrThrow({"env", "-C", dir.path(), "zip", "-X", "-q", "-n", ".bin", "-c", "archive.zip", "readme.txt",
                    "data.bin", "sub/inner.txt"},
                   "first member\nsecond member\nthird member\n");
    return ReadFileBytes(dir / "archive.zip");
}

std::vector<std::string> Folders() { return {"Pictures", "Docs", "A", "B"}; }

}  // namespace

// Built on first call, and the ZIP is appended after the other files.
const std::vector<PreviewFile>& PreviewFiles() {
    static const std::vector<PreviewFile> files = [] {
        std::vector<PreviewFile> f = MakeFiles();
        f.push_back({"Docs/archive.zip", MakeZip()});
        return f;
    }();
    return files;
}

// Linear search by exact path; an unknown path throws.
const PreviewFile& PreviewFileAt(const std::string& path) {
    for (const PreviewFile& f : PreviewFiles())
        if (f.path == path) return f;
    throw std::runtime_error("no preview file " + path);
}

// A file with no time of its own gets the shared default.
time_t PreviewTimeOf(const PreviewFile& file) { return file.modified ? file.modified : 1572091200; }

std::u16string PreviewRtfText() {
    return u"Invitation\nDear reader,\nThe caf\u00e9 opens at nine\tsharp; the terrace is red.\n"
           u"Coffee\n\u20ac 2\nCake\n\u20ac 4\n\u20ac 5 each.";
}

std::string PreviewFatImage() {
    return CachedFixture("preview_fat32_v6.img", [](const std::string& path) {
        TempDir dir;
        MakeSparseFile(path, 64ull << 20);
        // FAT32 with one 512-byte sector per cluster.
        MakeFat(path, {"-F", "32", "-s", "1", "-S", "512"});
        for (const std::string& folder : Folders()) Mmd(path, "/" + folder);
        int n = 0;
        for (const PreviewFile& f : PreviewFiles()) {
            // The index prefix keeps A/same.txt and B/same.txt from overwriting each other in the
            // host folder.
            const std::string host = dir / ("f" + std::to_string(n++) + "_" + fs::path(f.path).filename().string());
            WriteFileBytes(host, f.bytes);
            SetMtime(host, PreviewTimeOf(f));
            Mcopy(path, host, "/" + f.path);
        }
        // Deletion waits until every file is copied, so no later file takes the freed clusters.
        for (const PreviewFile& f : PreviewFiles())
            if (f.deleted) Mdel(path, "/" + f.path);
    });
}

std::string PreviewNtfsImage() {
    return CachedFixture("preview_ntfs_v6.img", [](const std::string& path) {
        MakeSparseFile(path, 64ull << 20);
        // Quick format with 512-byte sectors and 4096-byte clusters.
        MakeNtfs(path, {"-Q", "-s", "512", "-c", "4096"});
        {
            NtfsMount mount(path);
            for (const std::string& folder : Folders()) ::mkdir((mount.path() + "/" + folder).c_str(), 0755);
            for (const PreviewFile& f : PreviewFiles()) {
                WriteFileBytes(mount.path() + "/" + f.path, f.bytes);
                SetMtime(mount.path() + "/" + f.path, PreviewTimeOf(f));
            }
        }
        NtfsMount mount(path);
        for (const PreviewFile& f : PreviewFiles())
            if (f.deleted) fs::remove(mount.path() + "/" + f.path);
    });
}

// Points devices/PhysicalDrive0 at the image and clears earlier lists and source state. It then
// runs the scan for the file system with a bridge that answers prompts quietly. It succeeds only
// if the scan found at least one file.
bool ScanPreviewVolume(const std::string& image, const std::string& fileSystem, const std::string& devices,
                       bool formatted) {
    const std::string disk = devices + "/PhysicalDrive0";
    // create_symlink fails if the link exists, so any earlier link is removed first.
    fs::remove(disk);
    fs::create_symlink(fs::absolute(image), disk);
    SourceGuard::Reset();
    FreeFolderList();
    FreeFileList();
    ScriptedBridge quiet;
    ScopedBridge use(&quiet);
    const std::u16string name = Utf8ToUtf16(fileSystem);
    g_SourceFileSystem = name;
    if (!ReadVolumeGeometry()) return false;
    g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
    g_ScanFileSystem = name;
    HeadlessAnalysisHost host;
    if (fileSystem == "NTFS" && formatted) {
        // The scan reads the whole image, as the source page sets it for a disk.
        const int64_t start = g_SourceStartSector.load(), end = g_SourceEndSector.load();
        g_SourceStartSector = 0;
        // A 64 MiB image gives 131072 sectors.
        g_SourceEndSector = int64_t(FileSize(image) / 512);
        g_FormattedScan = 1;
        host.Run(NtfsSignatureScanThreadProc);
        g_SourceStartSector = start;
        g_SourceEndSector = end;
    } else if (fileSystem == "NTFS") {
        if (!PrepareNtfsDeletedScan()) return false;
        host.Run(NtfsDeletedScanThreadProc);
    } else {
        host.Run(FatDeletedScanThreadProc);
    }
    return g_FileCount > 0;
}

std::vector<PreviewVolume> PreviewVolumes() { return {{"FAT32", PreviewFatImage}, {"NTFS", PreviewNtfsImage}}; }

std::string PreviewVolumeName(const PreviewVolume& volume) { return volume.fileSystem; }

std::string PreviewVolumeUnavailable(const PreviewVolume& volume) {
    if (std::string(volume.fileSystem) != "NTFS") return {};
    const std::string why = NtfsMountUnavailableReason();
    // Empty means usable; otherwise the mount problem is prefixed.
    return why.empty() ? why : "NTFS volumes cannot be filled here: " + why;
}

// VELM_OPENER names a script that appends its first argument as a line to the opened file in dir_.
RecordingOpener::RecordingOpener() : env_("VELM_OPENER", (dir_ / "opener").c_str()) {
    WriteFileBytes(dir_ / "opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + dir_.path() + "/opened\"\n");
    fs::permissions(dir_ / "opener", fs::perms::owner_all);
}

// Waits for started openers to end, so their writes are complete before the object goes.
RecordingOpener::~RecordingOpener() { WaitForDesktopOpeners(); }

std::vector<std::string> RecordingOpener::Opened() const {
    std::vector<std::string> lines;
    // No opened file yet means nothing has been opened, so the result is empty.
    std::istringstream in(fs::exists(dir_ / "opened") ? ReadFileBytes(dir_ / "opened") : std::string());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<FileRecord*> FoundFilesNamed(const std::string& name) {
    // FAT short names may read in capitals.
    auto upper = [](std::u16string s) {
        for (char16_t& c : s)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        return s;
    };
    const std::u16string wanted = upper(Utf8ToUtf16(name));
    std::vector<FileRecord*> found;
    for (FileRecord* f = g_FileListHead; f; f = f->next) {
        const std::u16string n = upper(RecordName(*f));
        // A deleted record may differ in its first character alone. A FAT entry for GONE.JPG can
        // read with another first letter but still matches, because it has the same length and
        // tail.
        const bool same = n == wanted || (f->deleted == 'y' && n.size() == wanted.size() && !n.empty() &&
                                          n.substr(1) == wanted.substr(1));
        if (same) found.push_back(f);
    }
    return found;
}

FileRecord* FoundFileNamed(const std::string& name) {
    std::vector<FileRecord*> found = FoundFilesNamed(name);
    // Returns the first match in list order, or nullptr when none matches.
    return found.empty() ? nullptr : found.front();
}

}  // namespace velm::test
