// velmscan: runs one analysis of the recovery engine over a raw image file
// (standing in for a disk, read directly), a volume inside it, one of the
// program's own disk-image sets or a virtual-disk file, without any window,
// and prints what it found.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/imaging/disk_image.h"
#include "engine/fat/deleted_scan.h"
#include "engine/fat/formatted_scan.h"
#include "engine/volume/file_system_choice.h"
#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "engine/ntfs/deleted_scan.h"
#include "engine/ntfs/signature_scan.h"
#include "engine/found/result_tree_fill.h"
#include "engine/scan_log/scan_log.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/scan_volume.h"
#include "engine/volume/volume_geometry.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/scripted_bridge.h"
#include "platform/text.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"
#include "storage/vdisk/virtual_disk_choice.h"
#include "tools/velmscan/scan_table.h"

namespace fs = std::filesystem;
using namespace velm;

namespace {

// The device name an image file is served under: no disk or drive of the
// machine has it, so no question about the real disks is ever asked of it.
constexpr char kImageDevice[] = "velmscan:image";
// The device name a disk target given by --image-disk goes by: it stands for
// the path given, and goes every road a disk picked as a target goes.
constexpr char kTargetDevice[] = "velmscan:target";
constexpr int kTargetDeviceIndex = 1;

// One analysis the driver can run: the file system it is for ("FAT": the
// volume's boot sector tells FAT16 from FAT32), what the analysis page does
// before it starts the worker, and the worker. A partition search (range)
// runs over a sector range instead of a volume, lists the file systems it
// found and, with --choose, runs its second pass on one of them.
struct Analysis {
    const char* name;
    const char16_t* fileSystem;
    const char* description;
    std::function<bool()> prepare;
    ScanWorker worker;
    bool range = false;
    ScanWorker secondPass;
};

bool PrepareFormattedScan() {
    g_FormattedScan = 1;
    return true;
}

const std::vector<Analysis>& Analyses() {
    static const std::vector<Analysis> analyses = {
        {"ntfs-deleted", u"NTFS", "deleted-data scan of an NTFS volume (walks the MFT)", PrepareNtfsDeletedScan,
         NtfsDeletedScanThreadProc, false, nullptr},
        {"ntfs-formatted", u"NTFS", "formatted-data scan of an NTFS volume (FILE/INDX signatures)",
         PrepareFormattedScan, NtfsSignatureScanThreadProc, false, nullptr},
        {"fat-formatted", u"FAT", "formatted-data scan of a FAT16/FAT32 volume (directory clusters)",
         PrepareFormattedScan, FatFormattedScanThreadProc, false, nullptr},
        {"ntfs-partitions", u"NTFS", "partition search for NTFS file systems in a sector range", nullptr,
         NtfsSignatureScanThreadProc, true, NtfsPartitionDumpThreadProc},
        {"fat-partitions", u"FAT16", "partition search for FAT file systems in a sector range (--family)", nullptr,
         FatPartitionSearchThreadProc, true, FatPartitionSearchThreadProc},
        {"fat16-deleted", u"FAT16", "deleted-data scan of a FAT16 volume (walks its directories)", nullptr,
         FatDeletedScanThreadProc, false, nullptr},
        {"fat32-deleted", u"FAT32", "deleted-data scan of a FAT32 volume (walks its directories)", nullptr,
         FatDeletedScanThreadProc, false, nullptr},
    };
    return analyses;
}

// "FAT32" when the boot sector at sector says so, else "FAT16".
std::u16string FatFamilyAt(uint64_t sector) {
    IoBuffer boot(static_cast<size_t>(std::max(512, g_BytesPerSector.load())));
    ReadSectors(SelectedDevicePath(), sector, 1, boot.data());
    return boot[0x55] == '3' && boot[0x56] == '2' ? u"FAT32" : u"FAT16";
}

void PrintFileSystems() {
    int n = 1;
    for (const FileSystemCandidate* fs = g_FileSystemListHead; fs; fs = fs->next, ++n)
        std::printf("#filesystem\t%d\t%s\t%llu\t%llu\t%u\t%u\n", n,
                    Utf16ToUtf8(std::u16string_view(fs->typeName)).c_str(),
                    static_cast<unsigned long long>(fs->startSector), static_cast<unsigned long long>(fs->endSector),
                    fs->sectorsPerCluster, fs->clusterZeroSector);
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
                 "  --end SECTORS       the sector after the area scanned, or after the\n"
                 "                      volume for a deleted-data scan (whose hand-over to\n"
                 "                      the formatted scan scans up to it) (default: the\n"
                 "                      source's end)\n"
                 "  --family NAME       the file-system family a partition search looks\n"
                 "                      for (NTFS, FAT16 or FAT32)\n"
                 "  --choose N          after a partition search, analyse file system N\n"
                 "                      (lines '#filesystem<TAB>n<TAB>type<TAB>start<TAB>end<TAB>\n"
                 "                      sectors per cluster<TAB>cluster-zero sector' list them)\n"
                 "  --virtual           SOURCE is a virtual-disk file (QCOW, QED, Parallels,\n"
                 "                      VDI, VHD, VHDX, VMDK) or a \".vbox\" machine file,\n"
                 "                      opened as the program's virtual-disk chooser opens\n"
                 "                      it; every read goes through its reader\n"
                 "  --messages          also print each message the analysis (or the\n"
                 "                      imaging) showed, as lines '#message<TAB>text' after\n"
                 "                      the table (or the '#imaged' line)\n"
                 "  --save-log FILE     write the scan log of the result to FILE (\".zvrt\"\n"
                 "                      appended unless it ends so), as the result page\n"
                 "                      does; after a partition search without --choose, as\n"
                 "                      the partition list does (with the candidates)\n"
                 "  --load-log FILE     replay the scan log FILE instead of scanning, through\n"
                 "                      the program's loader and replay; the analysis is the\n"
                 "                      log's unless --analysis names one, and a log of a\n"
                 "                      partition search saved from its result goes on with\n"
                 "                      the file system it names\n"
                 "  --model TEXT        the disk model that logs are written with and must\n"
                 "                      carry to load (default \"Disk Image\", an image set's)\n"
                 "  --save FOLDER       then tick everything found (after a partition search:\n"
                 "                      on the file system --choose names or the log holds) and\n"
                 "                      save it into FOLDER through the save engine (existing\n"
                 "                      files are skipped),\n"
                 "                      and print the line '#saved<TAB>files counted<TAB>\n"
                 "                      bytes counted<TAB>bytes copied<TAB>end message'\n"
                 "  --image FOLDER      instead of an analysis, copy the sectors from --offset\n"
                 "                      up to --end (default: the source's end) through the\n"
                 "                      imaging worker into FOLDER/DiskImage0.dmg (with\n"
                 "                      --split, pieces of 2 GiB: DiskImage1.dmg, ...) and\n"
                 "                      print the end message as '#imaged<TAB>sectors<TAB>text'\n"
                 "  --split             see --image\n"
                 "  --image-disk TARGET instead of an analysis, copy the same sectors onto\n"
                 "                      TARGET (a block device, or an image file standing in\n"
                 "                      for a disk) as the imaging worker copies onto another\n"
                 "                      disk, after the checks of a target disk, and print\n"
                 "                      the '#imaged' line\n"
                 "  --help              this text\n\n"
                 "Analyses:\n");
    for (const Analysis& a : Analyses()) std::fprintf(out, "  %-18s  %s\n", a.name, a.description);
    std::fprintf(out,
                 "\n%s\nExit status: 0 when the analysis ran, 1 when the volume could not be read,\n"
                 "2 on a usage error (a range that does not lie on the source among them).\n"
                 "With --image: 0 when every sector was copied, 1 when\n"
                 "the copy was refused or aborted, 3 when it was written to the end but some\n"
                 "sectors of the source could not be read and the image holds zeros for them.\n",
                 kScanTableHelp);
}

// Opens path as the virtual-disk chooser does and makes it the source; false
// after saying why not.
bool UseVirtualDiskSource(const std::string& path) {
    ChooseVirtualDiskPath(path);
    const std::u16string refusal = OpenVirtualDisk(g_VirtualDiskPath);
    if (!refusal.empty()) {
        std::fprintf(stderr, "velmscan: %s: %s\n", path.c_str(), Utf16ToUtf8(refusal).c_str());
        return false;
    }
    g_SourceIsVirtualDisk = 1;
    return true;
}

bool ParseNumber(const char* text, uint64_t& value) {
    // strtoull would take "-1" for 2^64 - 1.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end && *end == '\0' && end != text;
}


const Analysis* FindAnalysis(const std::string& name) {
    for (const Analysis& a : Analyses())
        if (name == a.name) return &a;
    return nullptr;
}

// The analysis that made a loaded log, from the mode it restored.
const Analysis* AnalysisOfLoadedLog() {
    const bool ntfs = g_SourceFileSystem.IsNtfs();
    if (g_RangeScan) return FindAnalysis(ntfs ? "ntfs-partitions" : "fat-partitions");
    if (ntfs) return FindAnalysis(g_FormattedScan ? "ntfs-formatted" : "ntfs-deleted");
    if (g_FormattedScan) return FindAnalysis("fat-formatted");
    return FindAnalysis(g_SourceFileSystem.Kind() == FileSystemKind::Fat32 ? "fat32-deleted" : "fat16-deleted");
}

// Reads the log whole and makes it the state, as Load Log does: the source
// given is the selected disk, on which the logged volume must be found.
bool LoadLog(const std::string& file, const std::u16string& model) {
    LoadedScanLog log;
    ScanLogSource source;
    source.diskModel = model;
    source.volumeThere = &ScanLogVolumeOnSource;
    const ScanLogStatus status = ReadScanLogFile(file, source, log);
    if (status != ScanLogStatus::Loaded) {
        const std::string why = status == ScanLogStatus::UnknownStage ? "not a scan log (unknown stage)"
                                                                      : Utf16ToUtf8(ScanLogStatusText(status));
        std::fprintf(stderr, "velmscan: %s: %s\n", file.c_str(), why.c_str());
        return false;
    }
    CommitScanLog(log, file);
    g_ReplayingScanLog = 1;
    return true;
}

bool SaveLog(const std::string& file, ScanLogStage stage, const std::u16string& model) {
    ScanLogHeader header = CaptureScanLogHeader(stage);
    header.diskModel = model;
    std::u16string refusal;
    if (WriteScanLog(ScanLogFileName(file), header, &refusal)) return true;
    const std::u16string why = refusal.empty() ? kScanLogCreateErrorText : refusal;
    std::fprintf(stderr, "velmscan: %s: %s\n", file.c_str(), Utf16ToUtf8(why).c_str());
    return false;
}

void PrintMessages(const ScriptedBridge& bridge) {
    for (const Prompt& p : bridge.Asked())
        std::printf("#message\t%s\n", EscapeTableName(Utf16ToUtf8(p.text)).c_str());
}

void PrintTable() {
    WriteScanTable([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
}

// What one run of the driver does after the source is set up.
struct Run {
    const Analysis& analysis;
    bool replaying;  // a log was loaded
    uint64_t choose;
    std::string saveFolder, saveLog;
    std::u16string model;
    bool printMessages;
};

// Ticks everything the analysis found and saves it into folder, as the
// result page's save does, and prints the "#saved" line.
void SaveEverything(ScriptedBridge& bridge, const std::string& folder, bool signatureScan) {
    const FileSystemKind fileSystem = g_ScanFileSystem.Kind();
    ResultTree tree;
    const int16_t volume = int16_t(g_CurrentVolumeIndex.load());
    TickTreeItem(tree, FillFolderTree(tree, fileSystem, volume), true, 0);
    HeadlessCopyProgress progress;
    ResetSaveRequest();
    ResetCopyErrorFlags();
    SaveRequest request = CurrentSaveRequest(tree, &progress, folder, volume, signatureScan);
    CalculateSelectionSize(request);
    bridge.Clear();
    SaveFilesThreadProc(request);
    const auto messages = bridge.Asked(PromptKind::Message);
    std::printf("#saved\t%d\t%llu\t%llu\t%s\n", tree.selectedFileCount.load(),
                static_cast<unsigned long long>(tree.selectedByteTotal.load()),
                static_cast<unsigned long long>(g_BytesCopied.load()),
                messages.empty() ? "" : EscapeTableName(Utf16ToUtf8(messages.back().text)).c_str());
}

// A partition search: the first pass lists the file systems; with a file
// system chosen (or named by a replayed log's result) the second pass makes
// it the result.
int RunRangeAnalysis(const Run& run, HeadlessAnalysisHost& host, ScriptedBridge& bridge) {
    const Analysis& a = run.analysis;
    g_RangeScan = 1;
    // The analysis page counts an NTFS search's pass itself; the FAT search counts its own.
    g_PartitionPass = ParseFileSystemKind(a.fileSystem) == FileSystemKind::Ntfs ? 1 : 0;
    if (!run.replaying) g_ScanFileSystem = g_SourceFileSystem;
    g_FoundDataSize = 0;
    host.Run(a.worker);
    PrintFileSystems();
    // A replayed log saved from the result names its file system; its
    // second pass goes on with the logged volumes.
    const int logged = LoggedFileSystemToAnalyse();
    const bool replayedResult = logged != 0;
    const int choose = replayedResult ? logged : static_cast<int>(run.choose);
    if (!choose) {
        if (!run.saveLog.empty() && !SaveLog(run.saveLog, ScanLogStage::SavedFromPartitionList, run.model)) return 1;
        return 0;
    }
    if (!replayedResult) {
        g_SourcePartitionName = FoundFileSystemText(choose);
        if (!SelectFoundFileSystem(choose)) {
            std::fprintf(stderr, "velmscan: no file system %d was found\n", choose);
            return 1;
        }
        TakeSelectedVolumeForScan();
    }
    host.flags.Clear();
    host.Run(a.secondPass);
    PrintTable();
    if (!run.saveLog.empty() && !SaveLog(run.saveLog, ScanLogStage::SavedFromResultView, run.model)) return 1;
    if (!run.saveFolder.empty()) SaveEverything(bridge, run.saveFolder, true);
    return 0;
}

int RunAnalysis(const Run& run, ScriptedBridge& bridge) {
    HeadlessAnalysisHost host;
    const Analysis& a = run.analysis;
    int status = 0;
    if (a.range) {
        status = RunRangeAnalysis(run, host, bridge);
        if (run.printMessages) PrintMessages(bridge);
        return status;
    }
    if (!run.replaying) {
        if (!ReadVolumeGeometry()) {
            std::fprintf(stderr, "velmscan: the volume at sector %llu is not a readable %s volume\n",
                         static_cast<unsigned long long>(g_SourceStartSector.load()), a.name);
            return 1;
        }
        TakeSelectedVolumeForScan();
    }
    g_FoundDataSize = 0;
    if (a.prepare && !a.prepare())
        std::fprintf(stderr, "velmscan: the volume's structures are damaged; listing what could be read\n");
    host.Run(a.worker);
    PrintTable();
    if (run.printMessages) PrintMessages(bridge);
    if (!run.saveLog.empty() && !SaveLog(run.saveLog, ScanLogStage::SavedFromResultView, run.model)) status = 1;
    // A deleted scan that handed over leaves a formatted scan's result.
    const bool signatureScan = g_FormattedScan.load() != 0;
    if (!run.saveFolder.empty()) SaveEverything(bridge, run.saveFolder, signatureScan);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string analysisName = "ntfs-deleted";
    uint64_t offset = 0, sectorSize = 0, end = 0, choose = 0;
    std::string family;
    bool printMessages = false;
    bool virtualDisk = false;
    std::string source, saveFolder, saveLog, loadLog, imageFolder, imageDisk;
    bool split = false;
    std::u16string model = u"Disk Image";
    bool analysisGiven = false;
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
            analysisGiven = true;
        } else if (arg == "--offset") {
            value(offset);
        } else if (arg == "--sector-size") {
            value(sectorSize);
        } else if (arg == "--end") {
            value(end);
        } else if (arg == "--choose") {
            value(choose);
        } else if (arg == "--virtual") {
            virtualDisk = true;
        } else if (arg == "--family" && i + 1 < argc) {
            family = argv[++i];
        } else if (arg == "--messages") {
            printMessages = true;
        } else if (arg == "--save-log" && i + 1 < argc) {
            saveLog = argv[++i];
        } else if (arg == "--load-log" && i + 1 < argc) {
            loadLog = argv[++i];
        } else if (arg == "--model" && i + 1 < argc) {
            model = Utf8ToUtf16(argv[++i]);
        } else if (arg == "--image" && i + 1 < argc) {
            imageFolder = argv[++i];
        } else if (arg == "--image-disk" && i + 1 < argc) {
            imageDisk = argv[++i];
        } else if (arg == "--split") {
            split = true;
        } else if (arg == "--save" && i + 1 < argc) {
            saveFolder = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && source.empty()) {
            source = arg;
        } else {
            Usage(stderr);
            return 2;
        }
    }
    const Analysis* analysis = FindAnalysis(analysisName);
    if (!analysis || source.empty()) {
        Usage(stderr);
        return 2;
    }
    std::error_code ec;
    // Folders given on the command line are taken from the working folder,
    // where a shell user means them.
    if (!imageFolder.empty()) imageFolder = fs::absolute(imageFolder, ec).lexically_normal().string();
    if (!saveFolder.empty()) saveFolder = fs::absolute(saveFolder, ec).lexically_normal().string();
    if (!imageDisk.empty()) imageDisk = fs::absolute(imageDisk, ec).lexically_normal().string();
    if (!saveLog.empty()) saveLog = fs::absolute(saveLog, ec).lexically_normal().string();

    // A folder holding DiskImage0.dmg is read as a disk-image set; an image
    // file (or a block device) is opened directly and read as a disk.
    fs::path folder;
    std::shared_ptr<BlockDevice> image;
    ImageSetInfo set;
    if (virtualDisk) {
        if (sectorSize && sectorSize != 512) {
            std::fprintf(stderr, "velmscan: a virtual disk has 512-byte sectors\n");
            return 2;
        }
        if (!UseVirtualDiskSource(source)) return 1;
        sectorSize = 512;
    } else if (fs::is_directory(source, ec)) {
        folder = source;
        if (!InspectImageSet(folder, set)) {
            if (!set.refusedFile.empty())
                std::fprintf(stderr, "velmscan: %s\n", Utf16ToUtf8(ImageSetRefusalText(set.refusedFile)).c_str());
            else
                std::fprintf(stderr, "velmscan: %s: no %s\n", source.c_str(), ImagePieceName(0).c_str());
            return 1;
        }
        if (!sectorSize && set.sideFileInvalid) {
            std::fprintf(stderr, "velmscan: %s of %s holds no usable sector size\n", kImageSetSectorSizeFile,
                         source.c_str());
            return 2;
        }
        if (!sectorSize) sectorSize = set.bytesPerSector;
    } else if (fs::is_regular_file(source, ec) || fs::is_block_file(source, ec)) {
        DeviceError error = DeviceError::None;
        image = OpenSourceFile(source, &error);
        if (!image) {
            std::fprintf(stderr, "velmscan: %s\n", Utf16ToUtf8(DeviceErrorText(error, source)).c_str());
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
    if (virtualDisk) {
        g_SourceIsDiskImage = 0;
    } else if (image) {
        SetDevicePath(0, kImageDevice);
        RegisterTestDevice(kImageDevice, image);
        g_SelectedDevice = 0;
        g_SourceIsDiskImage = 0;
    } else {
        g_SourceIsDiskImage = 1;
        g_DiskImageFolder = folder.string();
        g_DiskImageSplit = set.split ? 1 : 0;
    }
    // The range is checked as the source page checks it: an end past the
    // source would read nothing but zeros for as long as it is, a start past
    // it nothing at all.
    g_SourceEndSector = 0;
    const uint64_t sourceSectors = SourceMediumSectors();
    const uint64_t rangeEnd = end ? end : sourceSectors;
    if (sourceSectors || end) {
        const std::u16string refusal = SourceRangeRefusal(offset, rangeEnd, sourceSectors);
        if (!refusal.empty()) {
            std::fprintf(stderr, "velmscan: %s\n", Utf16ToUtf8(refusal).c_str());
            return 2;
        }
    }
    const bool signatureScan = analysis->range || std::string(analysis->name).find("formatted") != std::string::npos;
    // A volume's layout and the scans' candidates hold 32-bit sector numbers;
    // an image copies any range.
    constexpr uint64_t kAddressableSectors = 1ull << 32;
    if (imageFolder.empty() && imageDisk.empty() &&
        (offset >= kAddressableSectors || (signatureScan && rangeEnd > kAddressableSectors))) {
        std::fprintf(stderr,
                     "velmscan: the scans record sector numbers of 32 bits: the area scanned must lie below "
                     "sector %llu (--offset, --end)\n",
                     static_cast<unsigned long long>(kAddressableSectors));
        return 2;
    }
    g_SourceStartSector = static_cast<int64_t>(offset);
    g_SourceFileSystem = analysis->fileSystem;
    if (!imageFolder.empty() || !imageDisk.empty()) {
        DiskImageJob job;
        job.start = offset;
        job.end = rangeEnd;
        job.bytesPerSector = static_cast<uint32_t>(sectorSize);
        if (!imageDisk.empty()) {
            RegisterDeviceAlias(kTargetDevice, imageDisk);
            SetDevicePath(kTargetDeviceIndex, kTargetDevice);
            job.toDisk = true;
            job.targetDisk = kTargetDeviceIndex;
            job.targetDescription = Utf8ToUtf16(imageDisk);
        } else {
            if (!fs::is_directory(imageFolder, ec)) {
                std::fprintf(stderr, "velmscan: %s: no such folder\n", imageFolder.c_str());
                return 1;
            }
            job.targetPath = ImagePiecePath(imageFolder, 0);
            job.targetPath = job.targetPath.substr(0, job.targetPath.size() - 5) + ".dmg";  // ".../DiskImage.dmg"
            job.split = split;
        }
        g_SourceEndSector = static_cast<int64_t>(job.end);
        HeadlessAnalysisHost host;
        host.Run([&job](AnalysisHost& h) { RunDiskImage(h, job); });
        const auto messages = bridge.Asked(PromptKind::Message);
        const bool complete = !messages.empty() && messages.back().text != kImageAbortedMessage;
        const std::string text = messages.empty() ? std::string() : Utf16ToUtf8(messages.back().text);
        std::printf("#imaged\t%llu\t%s\n", static_cast<unsigned long long>(job.end > job.start ? job.end - job.start : 0),
                    EscapeTableName(text).c_str());
        if (printMessages) PrintMessages(bridge);
        if (text == Utf16ToUtf8(kImageCreatedMessage)) return 0;
        // Written to the end, but not every sector of the source could be read.
        return complete ? 3 : 1;
    }
    // The source ends at the end sector, as a partition or drive chosen on the
    // source page ends (an end given bounds the source as a partition picked
    // on its disk does): the signature scans cover the area up to it, and so
    // does the one a deleted scan that finds nothing hands over to.
    g_SourceEndSector = static_cast<int64_t>(rangeEnd);
    if (g_SourceFileSystem.Text() == u"FAT") g_SourceFileSystem = FatFamilyAt(offset);
    if (!family.empty()) g_SourceFileSystem = Utf8ToUtf16(family);

    int status = 0;
    if (!loadLog.empty()) {
        // The log brings its own source values and mode; the image stays the source.
        if (!LoadLog(loadLog, model)) status = 1;
        if (status == 0 && !analysisGiven) analysis = AnalysisOfLoadedLog();
    }
    if (status == 0) {
        const Run run{*analysis, !loadLog.empty(), choose, saveFolder, saveLog, model, printMessages};
        status = RunAnalysis(run, bridge);
    } else if (printMessages) {
        PrintMessages(bridge);
    }
    FreeAllCandidates();
    FreeFolderList();
    FreeFileList();
    return status;
}
