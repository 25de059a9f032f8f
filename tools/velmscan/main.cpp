// velmscan: runs one analysis of the recovery engine over a raw image file
// (standing in for a disk), a volume inside it, or one of the program's own
// disk-image sets, without any window, and prints what it found.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/fat_deleted_scan.h"
#include "engine/found_lists.h"
#include "engine/headless_analysis_host.h"
#include "engine/ntfs_deleted_scan.h"
#include "engine/volume_geometry.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/source_state.h"
#include "tools/velmscan/scan_table.h"

namespace fs = std::filesystem;
using namespace velm;

namespace {

// One analysis the driver can run: the file system it is for, what the
// analysis page does before it starts the worker, and the worker.
struct Analysis {
    const char* name;
    const char16_t* fileSystem;
    const char* description;
    std::function<bool()> prepare;
    ScanWorker worker;
};

const std::vector<Analysis>& Analyses() {
    static const std::vector<Analysis> analyses = {
        {"ntfs-deleted", u"NTFS", "deleted-data scan of an NTFS volume (walks the MFT)", PrepareNtfsDeletedScan,
         NtfsDeletedScanThreadProc},
        {"fat16-deleted", u"FAT16", "deleted-data scan of a FAT16 volume (walks its directories)", nullptr,
         FatDeletedScanThreadProc},
        {"fat32-deleted", u"FAT32", "deleted-data scan of a FAT32 volume (walks its directories)", nullptr,
         FatDeletedScanThreadProc},
    };
    return analyses;
}

void Usage(FILE* out) {
    std::fprintf(out,
                 "Usage: velmscan [options] SOURCE\n"
                 "Runs one analysis over SOURCE and prints the found folders and files.\n"
                 "SOURCE is a raw image file of a disk or volume, or a folder holding a\n"
                 "disk-image set (DiskImage0.dmg, DiskImage1.dmg, ..., bps.dmg).\n\n"
                 "Options:\n"
                 "  --analysis NAME     the analysis to run (default ntfs-deleted)\n"
                 "  --offset SECTORS    first sector of the volume on the source (default 0)\n"
                 "  --sector-size BYTES bytes per sector of the source (default 512, or\n"
                 "                      what bps.dmg of an image set says)\n"
                 "  --messages          also print each message the analysis showed, as\n"
                 "                      lines '#message<TAB>text' after the table\n"
                 "  --help              this text\n\n"
                 "Analyses:\n");
    for (const Analysis& a : Analyses()) std::fprintf(out, "  %-18s  %s\n", a.name, a.description);
    std::fprintf(out, "\n%s\nExit status: 0 when the analysis ran, 1 when the volume could not be read,\n"
                      "2 on a usage error.\n",
                 kScanTableHelp);
}

bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end && *end == '\0' && end != text;
}

uint32_t ImageSetSectorSize(const fs::path& folder) {
    FILE* f = std::fopen((folder / "bps.dmg").c_str(), "rb");
    if (!f) return 512;
    uint8_t b[4] = {};
    const size_t n = std::fread(b, 1, 4, f);
    std::fclose(f);
    return n == 4 ? (b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24)) : 512;
}

}  // namespace

int main(int argc, char** argv) {
    std::string analysisName = "ntfs-deleted";
    uint64_t offset = 0, sectorSize = 0;
    bool printMessages = false;
    std::string source;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](uint64_t& out) {
            if (i + 1 >= argc || !ParseNumber(argv[++i], out)) {
                std::fprintf(stderr, "velmscan: %s needs a number\n", arg.c_str());
                std::exit(2);
            }
        };
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--analysis" && i + 1 < argc) {
            analysisName = argv[++i];
        } else if (arg == "--offset") {
            value(offset);
        } else if (arg == "--sector-size") {
            value(sectorSize);
        } else if (arg == "--messages") {
            printMessages = true;
        } else if (!arg.empty() && arg[0] != '-' && source.empty()) {
            source = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    const Analysis* analysis = nullptr;
    for (const Analysis& a : Analyses())
        if (analysisName == a.name) analysis = &a;
    if (!analysis || source.empty()) {
        Usage(stderr);
        return 2;
    }

    // The source becomes a disk-image set: a folder holding DiskImage0.dmg.
    // A single image file is reached through a link in a private folder.
    std::error_code ec;
    fs::path folder;
    fs::path linkFolder;
    if (fs::is_directory(source, ec)) {
        folder = source;
        if (!sectorSize) sectorSize = ImageSetSectorSize(folder);
    } else if (fs::is_regular_file(source, ec) || fs::is_block_file(source, ec)) {
        char pattern[] = "/tmp/velmscan-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("velmscan: mkdtemp");
            return 1;
        }
        linkFolder = folder = pattern;
        fs::create_symlink(fs::absolute(source), folder / "DiskImage0.dmg", ec);
        if (ec) {
            std::fprintf(stderr, "velmscan: %s\n", ec.message().c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "velmscan: %s: no such image file or folder\n", source.c_str());
        return 1;
    }
    if (!sectorSize) sectorSize = 512;
    if (sectorSize < 512 || sectorSize > 65536 || sectorSize % 512) {
        std::fprintf(stderr, "velmscan: unusable sector size %llu\n", static_cast<unsigned long long>(sectorSize));
        return 2;
    }

    ScriptedBridge bridge;
    ScopedBridge useBridge(&bridge);
    g_BytesPerSector = static_cast<int>(sectorSize);
    g_SourceIsDiskImage = 1;
    g_DiskImageFolder = folder.string();
    g_DiskImageSplit = fs::exists(folder / "DiskImage1.dmg", ec) ? 1 : 0;
    g_SourceStartSector = static_cast<int64_t>(offset);
    g_SourceEndSector = 0;
    g_SourceFileSystem = analysis->fileSystem;

    int status = 0;
    if (!ReadVolumeGeometry()) {
        std::fprintf(stderr, "velmscan: the volume at sector %llu is not a readable %s volume\n",
                     static_cast<unsigned long long>(offset), analysisName.c_str());
        status = 1;
    } else {
        g_ScanVolumeGeometry = g_SelectedVolumeGeometry;
        g_ScanFileSystem = g_SourceFileSystem;
        g_FoundDataSize = 0;
        if (analysis->prepare && !analysis->prepare())
            std::fprintf(stderr, "velmscan: the volume's structures are damaged; listing what could be read\n");
        HeadlessAnalysisHost host;
        host.Run(analysis->worker);
        const std::string table = FormatScanTable();
        std::fwrite(table.data(), 1, table.size(), stdout);
        if (printMessages)
            for (const Prompt& p : bridge.Asked())
                std::printf("#message\t%s\n", EscapeTableName(Utf16ToUtf8(p.text)).c_str());
        FreeFolderList();
        FreeFileList();
    }
    if (!linkFolder.empty()) fs::remove_all(linkFolder, ec);
    return status;
}
