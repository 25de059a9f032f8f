#include "engine/imaging/disk_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "engine/found/candidates.h"
#include "engine/save/state.h"
#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/sector_writer.h"
#include "storage/source_files.h"
#include "storage/source_state.h"

namespace velm {

std::string g_ImageTargetPath;
std::u16string g_ImageTargetDescription;
std::atomic<int> g_ImageTargetSplit{0};

namespace {

void Tell(const std::u16string& text) {
    Prompt prompt;
    prompt.kind = PromptKind::Message;
    prompt.text = text;
    Bridge().Ask(prompt);
}

bool PathEndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The block buffer: the full block, or the small one when memory is short.
struct BlockBuffer {
    IoBuffer bytes;
    uint32_t sectors = 0;
};
BlockBuffer AllocateBlock(uint32_t bytesPerSector) {
    const uint32_t ratio = std::max<uint32_t>(1, bytesPerSector / 512);
    for (uint32_t sectors : {ImageBlockSectors(bytesPerSector), std::max<uint32_t>(1, 8 / ratio)}) {
        BlockBuffer b;
        b.bytes = IoBuffer(static_cast<size_t>(sectors) * bytesPerSector, std::nothrow);
        if (!b.bytes.empty()) {
            b.sectors = sectors;
            return b;
        }
    }
    return {};
}

// The image files of one run, all made in the target folder held by its
// descriptor (never through a link at a piece's name): the piece open for
// writing, and on every way out (a cancel included) the piece closed and the
// pieces of an earlier, longer run removed, so that the set never reads back
// with their sectors. The folder and every file opened for writing are held
// against the guard as they were opened, before their first byte. A file the
// source reads is never cut nor removed, whatever name it has here: the run
// was refused before it began, and a name that became one meanwhile is
// caught as the piece is opened.
class PieceWriter {
public:
    PieceWriter(const DiskImageJob& job, std::vector<FileIdentity> sourceFiles, WriteGuard& guard)
        : job_(job),
          sourceFiles_(std::move(sourceFiles)),
          guard_(guard),
          folderPath_(ImageTargetFolder(job.targetPath)),
          folder_(OpenFolder(folderPath_, false, &guard)) {}
    ~PieceWriter() {
        Close();
        RemoveStalePieces();
    }
    // Opens piece n (closing the one before); false when it cannot be made.
    bool Open(uint64_t n) {
        if (!Close()) failed_ = true;
        path_ = ImageTargetPiecePath(job_.targetPath, n);
        const std::string name = EntryNameOf(path_);
        folder_.MakeWritable(name, sourceFiles_);
        fd_ = folder_.CreateFile(name, false, sourceFiles_, &guard_, path_);
        sourceFile_ = fd_ < 0 && errno == EPERM && guard_.refusal() == WriteGuard::Refusal::None;
        if (fd_ < 0) return false;
        piece_ = n;
        written_ = std::max(written_, n + 1);
        return true;
    }
    // Writes count sectors at sector at of the open piece. A piece starts
    // empty, so sectors that are all zeros are left as a hole: the piece
    // reads the same, takes no room for them, and an empty disk images fast.
    bool Write(const uint8_t* data, uint32_t count, uint64_t at, uint32_t bytesPerSector) {
        const uint64_t bytes = uint64_t(count) * bytesPerSector;
        if (count > 0 && data[0] == 0 && std::memcmp(data, data + 1, static_cast<size_t>(bytes - 1)) == 0) {
            length_ = std::max(length_, (at + count) * bytesPerSector);
            return true;
        }
        if (!WriteImageSectors(data, count, at, fd_)) return false;
        length_ = std::max(length_, (at + count) * bytesPerSector);
        return true;
    }
    // Writes the bytes after the last whole sector of the source, which make
    // no sector of their own, at sector at of the open piece: the piece ends
    // where the source ends.
    bool WriteTail(const uint8_t* data, uint64_t bytes, uint64_t at, uint32_t bytesPerSector) {
        const uint64_t offset = at * bytesPerSector;
        if (!WriteFileAt(fd_, data, static_cast<size_t>(bytes), offset)) return false;
        length_ = std::max(length_, offset + bytes);
        return true;
    }
    // Gives the piece its full length, flushes and closes it; false when
    // that lost data.
    bool Close() {
        if (fd_ < 0) return true;
        const bool sized = SetFileLength(fd_, length_);
        const bool ok = FinishImageFile(fd_);
        fd_ = -1;
        length_ = 0;
        return sized && ok;
    }
    // "bps.dmg": replaced by this run's sector size, or removed at 512 bytes.
    void WriteSideFile() {
        folder_.RemoveFile(kImageSetSectorSizeFile, sourceFiles_);
        if (job_.bytesPerSector <= 512) return;
        const int fd = folder_.CreateFile(kImageSetSectorSizeFile, false, sourceFiles_, &guard_,
                                          folderPath_ + kImageSetSectorSizeFile);
        if (fd < 0) return;
        const uint32_t v = job_.bytesPerSector;
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        WriteFileAt(fd, le, sizeof le, 0);
        FinishImageFile(fd);
    }
    int fd() const { return fd_; }
    uint64_t piece() const { return piece_; }
    const std::string& path() const { return path_; }
    bool failed() const { return failed_; }
    // The last Open found a file the source reads at the piece's name.
    bool sourceFile() const { return sourceFile_; }

private:
    void RemoveStalePieces() {
        // Pieces are read from 0 up to the first one missing; every piece
        // after the ones written is of another run. Nothing goes once the
        // guard refused anything.
        if (guard_.refusal() != WriteGuard::Refusal::None) return;
        for (uint64_t n = written_;; ++n)
            if (!folder_.RemoveFile(EntryNameOf(ImageTargetPiecePath(job_.targetPath, n)), sourceFiles_)) break;
    }
    const DiskImageJob& job_;
    std::vector<FileIdentity> sourceFiles_;
    WriteGuard& guard_;
    std::string folderPath_;
    Folder folder_;
    int fd_ = -1;
    uint64_t piece_ = 0;
    uint64_t written_ = 0;
    uint64_t length_ = 0;  // bytes the open piece holds, holes included
    std::string path_;
    bool failed_ = false;
    bool sourceFile_ = false;
};

// Why a job's write was refused by its guard, in the words of its road.
std::u16string GuardRefusalText(const WriteGuard& guard, SourceWrite kind) {
    if (guard.refusal() == WriteGuard::Refusal::Folder) return kImageTargetInSetFolderMessage;
    return GuardSharedText(kind, guard);
}

}  // namespace

uint32_t ImageBlockSectors(uint32_t bytesPerSector) {
    if (bytesPerSector <= 512) return 400;
    return std::max<uint32_t>(1, 400 / (bytesPerSector / 512));
}

uint64_t ImageTargetPieceSectors(uint32_t bytesPerSector) {
    return std::max<uint64_t>(1, (uint64_t(1) << 31) / std::max<uint32_t>(1, bytesPerSector));
}

std::string ImageTargetPiecePath(const std::string& targetPath, uint64_t n) {
    if (PathEndsWith(targetPath, "/DiskImage.dmg") || targetPath == "DiskImage.dmg")
        return ImagePiecePath(ImageSetFolder(targetPath), n);
    const std::string stem = PathEndsWith(targetPath, ".dmg") ? targetPath.substr(0, targetPath.size() - 4) : targetPath;
    return stem + std::to_string(n) + ".dmg";
}

std::string ImageTargetFolder(const std::string& targetPath) { return ImageSetFolder(targetPath); }

std::vector<std::string> ImageTargetFiles(const DiskImageJob& job) {
    const uint64_t pieceSectors = job.pieceSectors ? job.pieceSectors : ImageTargetPieceSectors(job.bytesPerSector);
    const uint64_t sectors = job.end > job.start ? job.end - job.start : 0;
    const uint64_t written = sectors == 0 ? 0 : job.split ? (sectors - 1) / pieceSectors + 1 : 1;
    std::vector<std::string> files{ImageTargetFolder(job.targetPath) + kImageSetSectorSizeFile};
    // The pieces to be written, then those of an earlier run that go.
    for (uint64_t n = 0; n < written || PathEntryExists(ImageTargetPiecePath(job.targetPath, n)); ++n)
        files.push_back(ImageTargetPiecePath(job.targetPath, n));
    return files;
}

namespace {

// What an imaging run reads: its range [start, end) of the source, and no
// more.
SourceFootprint ImagingFootprint(const DiskImageJob& job) {
    SourceSectors reads;
    reads.first = job.start;
    reads.end = job.end;
    reads.sectorSize = job.bytesPerSector;
    return CurrentSourceFootprint(reads);
}

}  // namespace

std::u16string ImageTargetRefusal(const DiskImageJob& job) {
    const SourceFootprint footprint = ImagingFootprint(job);
    for (const std::string& file : ImageTargetFiles(job)) {
        SharedStorage shared;
        switch (ClashWithSource(footprint, file, SourceWrite::ImageFile, &shared)) {
            case SourceClash::None: break;
            case SourceClash::RelativePath: return kImageTargetRelativeMessage;
            case SourceClash::SourceFolder: return kImageTargetInSetFolderMessage;
            case SourceClash::Shared: return SharedWithSourceText(SourceWrite::ImageFile, file, shared);
        }
    }
    return {};
}

std::u16string ImageTargetIsSourceMessage(const std::string& file) {
    return u"The image file " + Utf8ToUtf16(file) +
           u" is a file of the source being read. Please choose another folder for the image.";
}

std::u16string DiskTargetRefusal(const std::string& targetDevicePath, const char* sourceDevicePath,
                                 const DiskImageJob& job) {
    const std::string source = sourceDevicePath ? sourceDevicePath : "";
    // A disk whose device (or stand-in file) is, or rests on, what the
    // source reads, whatever the source is: the one rule of every target.
    const std::string linuxPath = ResolveDevicePath(targetDevicePath);
    const SourceFootprint footprint = ImagingFootprint(job);
    SharedStorage shared;
    if (!linuxPath.empty() && targetDevicePath != source &&
        ClashWithSource(footprint, linuxPath, SourceWrite::Disk, &shared) == SourceClash::Shared)
        return SharedWithSourceText(SourceWrite::Disk, linuxPath, shared);
    return DeviceErrorText(CheckImagingTarget(targetDevicePath, source, &footprint.reads), targetDevicePath);
}

std::u16string ImageZeroFilledMessage(uint64_t sectors) {
    return u"Disk Image created, but " + Utf8ToUtf16(std::to_string(sectors)) +
           (sectors == 1 ? u" sector" : u" sectors") +
           u" of the source could not be read: the image holds zeros in their place.";
}

DiskImageJob CurrentDiskImageJob() {
    DiskImageJob job;
    job.start = static_cast<uint64_t>(std::max<int64_t>(0, g_SourceStartSector.load()));
    job.end = static_cast<uint64_t>(std::max<int64_t>(0, g_SourceEndSector.load()));
    job.bytesPerSector = SourceSectorSize();
    job.toDisk = g_ImageToDisk.load() != 0;
    job.targetDisk = g_ImageTargetDisk.load();
    job.targetPath = g_ImageTargetPath;
    job.split = g_ImageTargetSplit.load() != 0;
    job.targetDescription = g_ImageTargetDescription;
    return job;
}

void DiskImageThreadProc(AnalysisHost& host) { RunDiskImage(host, CurrentDiskImageJob()); }

void RunDiskImage(AnalysisHost& host, const DiskImageJob& job) {
    host.flags.stopRequested = 0;
    g_CopySkipAll = 0;
    g_CopyAbort = 0;
    const char* source = SelectedDevicePath();
    const uint32_t bps = job.bytesPerSector;
    const uint64_t pieceSectors = job.pieceSectors ? job.pieceSectors : ImageTargetPieceSectors(bps);

    // Every way out tells the user and ends the page: it never waits forever.
    bool complete = false;
    uint64_t zeroFilled = 0;  // sectors the source could not deliver
    auto finish = [&] {
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
        Tell(!complete ? kImageAbortedMessage : zeroFilled ? ImageZeroFilledMessage(zeroFilled) : kImageCreatedMessage);
        host.flags.stopRequested = 0;
        EndAnalysis(host, AnalysisEnd::ImagingDone);
    };

    std::shared_ptr<BlockDevice> disk;
    SourceFootprint footprint;
    WriteGuard guard;
    uint64_t diskSectors = UINT64_MAX;
    std::u16string name;
    // A disk target touches no file: no piece is made, and none of an
    // earlier run is removed.
    std::optional<PieceWriter> pieces;
    if (job.toDisk) {
        if (job.targetDisk < 0 || job.targetDisk >= kDevicePathCount) return finish();
        const std::string target = DevicePathOfIndex(job.targetDisk);
        const std::u16string refusal = DiskTargetRefusal(target, source, job);
        if (!refusal.empty()) {
            Tell(refusal);
            return finish();
        }
        footprint = ImagingFootprint(job);
        DeviceError error = DeviceError::None;
        disk = OpenTargetDevice(target, source, &error, &footprint.reads);
        if (!disk) {
            Tell(DeviceErrorText(error, target));
            return finish();
        }
        // The device as it was opened, before its first byte.
        guard = SourceWriteGuard(footprint, SourceWrite::Disk);
        if (!guard.Allows(disk->Descriptor(), ResolveDevicePath(target))) {
            Tell(GuardRefusalText(guard, SourceWrite::Disk));
            return finish();
        }
        if (disk->Size() > 0) diskSectors = disk->Size() / bps;
        name = job.targetDescription;
    } else {
        // Every file the run would create, cut or remove is checked before
        // any of them is touched.
        const std::u16string refusal = ImageTargetRefusal(job);
        if (!refusal.empty()) {
            Tell(refusal);
            return finish();
        }
        footprint = ImagingFootprint(job);
        guard = SourceWriteGuard(footprint, SourceWrite::ImageFile);
        pieces.emplace(job, footprint.files, guard);
        pieces->WriteSideFile();
        if (guard.refusal() != WriteGuard::Refusal::None) {
            pieces.reset();
            Tell(GuardRefusalText(guard, SourceWrite::ImageFile));
            return finish();
        }
    }

    BlockBuffer block = AllocateBlock(bps);
    if (block.bytes.empty()) return finish();

    bool unwritten = false, aborted = false;
    uint64_t current = job.start, position = 0;
    // A range that runs to the end of a source that ends inside a sector
    // takes the bytes after its last whole sector too.
    const uint64_t tailBytes =
        job.end > job.start && job.end == SourceMediumSectors() ? std::min<uint64_t>(SourceMediumTailBytes(), bps) : 0;
    int callCounter = 0;
    // sector: the sector being copied (at the end, the one after the last
    // copied); the last report is shown whatever the throttle, so that the
    // figures end where the copy did.
    auto Report = [&](uint64_t sectorsWritten, uint64_t sector, bool last) {
        AnalysisProgress progress;
        progress.detailsHidden = host.DetailsHidden();
        progress.position = sectorsWritten;
        progress.folders = static_cast<uint32_t>(sector);
        progress.files = static_cast<uint32_t>(g_FolderCandidateCount);
        progress.lastName = name;
        progress.callCounter = &callCounter;
        progress.kind = 'e';
        progress.last = last;
        host.UpdateProgress(progress);
    };
    {
        while (current < job.end) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.sectors, job.end - current));
            const uint64_t undelivered = UndeliveredSectorCount();
            ReadSectors(source, current, n, block.bytes.data());
            zeroFilled += UndeliveredSectorCount() - undelivered;

            // The block goes out in parts where it crosses a piece's end or
            // would pass the end of a target disk.
            uint32_t done = 0;
            while (done < n && !aborted) {
                uint32_t part = n - done;
                uint64_t at = position + done;
                bool ok = false;
                if (job.toDisk) {
                    if (at >= diskSectors) {
                        aborted = true;  // the target disk is full: nothing is written past its end
                        break;
                    }
                    part = static_cast<uint32_t>(std::min<uint64_t>(part, diskSectors - at));
                    ok = WriteDeviceSectors(*disk, at, part, block.bytes.data() + uint64_t(done) * bps) != 0;
                } else {
                    const uint64_t piece = job.split ? at / pieceSectors : 0;
                    const uint64_t inPiece = job.split ? at % pieceSectors : at;
                    if (job.split) part = static_cast<uint32_t>(std::min<uint64_t>(part, pieceSectors - inPiece));
                    if (pieces->fd() < 0 || pieces->piece() != piece) {
                        if (!pieces->Open(piece)) {
                            Tell(guard.refusal() != WriteGuard::Refusal::None
                                     ? GuardRefusalText(guard, SourceWrite::ImageFile)
                                 : pieces->sourceFile()
                                     ? ImageTargetIsSourceMessage(pieces->path())
                                     : u"The image file " + Utf8ToUtf16(pieces->path()) + u" cannot be created.");
                            aborted = true;
                            break;
                        }
                        name = Utf8ToUtf16(pieces->path());
                    }
                    ok = pieces->Write(block.bytes.data() + uint64_t(done) * bps, part, inPiece, bps);
                }
                if (!ok) {
                    unwritten = true;
                    if (!g_CopySkipAll.load()) {
                        AskCopyError(name);
                        if (g_CopyAbort.load()) {
                            g_CopyAbort = 0;
                            g_CopySkipCurrent = 0;
                            g_CopySkipAll = 0;
                            aborted = true;
                        }
                    }
                }
                done += part;
            }
            if (done < n) aborted = true;

            Report(position + done, current, false);

            current += done;
            position += done;
            if (job.end > 0) host.SetProgressBar(static_cast<int>(std::min<uint64_t>(100, current * 100 / job.end)));
            if (aborted || host.flags.stopRequested.load()) break;
            CheckInWorker();
        }
        if (tailBytes > 0 && current >= job.end && !aborted && !host.flags.stopRequested.load()) {
            // The bytes after the source's last whole sector: read as that
            // sector (what the source does not hold reads as zeros), and
            // written as they are, so that the image ends where the source
            // does; a disk takes the whole sector.
            std::memset(block.bytes.data(), 0, bps);
            ReadSectors(source, job.end, 1, block.bytes.data());
            bool ok = false;
            if (job.toDisk) {
                if (position >= diskSectors)
                    aborted = true;
                else
                    ok = WriteDeviceSectors(*disk, position, 1, block.bytes.data()) != 0;
            } else {
                const uint64_t piece = job.split ? position / pieceSectors : 0;
                const uint64_t inPiece = job.split ? position % pieceSectors : position;
                if ((pieces->fd() >= 0 && pieces->piece() == piece) || pieces->Open(piece))
                    ok = pieces->WriteTail(block.bytes.data(), tailBytes, inPiece, bps);
            }
            if (!ok) unwritten = true;
        }
        if (pieces && (!pieces->Close() || pieces->failed())) unwritten = true;
        pieces.reset();
    }
    Report(position, current, true);
    if (disk && !disk->Sync()) unwritten = true;
    complete = current >= job.end && !unwritten && !aborted;
    finish();
}

}  // namespace velm
