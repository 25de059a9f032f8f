#include "engine/disk_image.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "engine/candidates.h"
#include "engine/save_state.h"
#include "platform/bridge.h"
#include "platform/devices.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/image_set.h"
#include "storage/sector_reader.h"
#include "storage/sector_writer.h"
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

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// The block buffer: the full block, or the small one when memory is short.
struct BlockBuffer {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t sectors = 0;
};
BlockBuffer AllocateBlock(uint32_t bytesPerSector) {
    const uint32_t ratio = std::max<uint32_t>(1, bytesPerSector / 512);
    for (uint32_t sectors : {ImageBlockSectors(bytesPerSector), std::max<uint32_t>(1, 8 / ratio)}) {
        BlockBuffer b;
        b.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(sectors) * bytesPerSector]);
        if (b.bytes) {
            b.sectors = sectors;
            return b;
        }
    }
    return {};
}

// The image files of one run: the piece open for writing, and on every way
// out (a cancel included) the piece closed and the pieces of an earlier,
// longer run removed, so that the set never reads back with their sectors.
class PieceWriter {
public:
    PieceWriter(const DiskImageJob& job, uint64_t pieceSectors) : job_(job), pieceSectors_(pieceSectors) {}
    ~PieceWriter() {
        Close();
        RemoveStalePieces();
    }
    // Opens piece n (closing the one before); false when it cannot be made.
    bool Open(uint64_t n) {
        if (!Close()) failed_ = true;
        path_ = ImageTargetPiecePath(job_.targetPath, n);
        MakeWritable(path_);
        fd_ = CreateImageFile(path_);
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
    int fd() const { return fd_; }
    uint64_t piece() const { return piece_; }
    const std::string& path() const { return path_; }
    bool failed() const { return failed_; }

private:
    void RemoveStalePieces() {
        // Pieces are read from 0 up to the first one missing; every piece
        // after the ones written is of another run.
        for (uint64_t n = written_;; ++n) {
            const std::string stale = ImageTargetPiecePath(job_.targetPath, n);
            if (!PathEntryExists(stale) || !IsRegularFile(stale)) break;
            MakeWritable(stale);
            if (std::remove(stale.c_str()) != 0) break;
        }
    }
    const DiskImageJob& job_;
    uint64_t pieceSectors_;
    int fd_ = -1;
    uint64_t piece_ = 0;
    uint64_t written_ = 0;
    uint64_t length_ = 0;  // bytes the open piece holds, holes included
    std::string path_;
    bool failed_ = false;
};

// "bps.dmg": replaced by this run's sector size, or removed at 512 bytes.
void WriteSideFile(const DiskImageJob& job) {
    const std::string side = ImageTargetFolder(job.targetPath) + kImageSetSectorSizeFile;
    if (PathEntryExists(side) && IsRegularFile(side)) {
        MakeWritable(side);
        std::remove(side.c_str());
    }
    if (job.bytesPerSector <= 512) return;
    const int fd = CreateImageFile(side);
    if (fd < 0) return;
    const uint32_t v = job.bytesPerSector;
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    WriteFileAt(fd, le, sizeof le, 0);
    FinishImageFile(fd);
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
    if (EndsWith(targetPath, "/DiskImage.dmg") || targetPath == "DiskImage.dmg")
        return ImagePiecePath(ImageSetFolder(targetPath), n);
    const std::string stem = EndsWith(targetPath, ".dmg") ? targetPath.substr(0, targetPath.size() - 4) : targetPath;
    return stem + std::to_string(n) + ".dmg";
}

std::string ImageTargetFolder(const std::string& targetPath) { return ImageSetFolder(targetPath); }

std::u16string ImageTargetRefusal(const std::string& targetPath, const char* sourceDevicePath) {
    const std::string folder = ImageTargetFolder(targetPath);
    if (g_SourceIsDiskImage.load()) {
        // The source is a set of files: only its own folder is out of bounds.
        const std::string own = RealPath(g_DiskImageFolder), target = RealPath(folder);
        if (!own.empty() && own == target)
            return u"The image cannot be written into the folder of the image set being read. Please choose another "
                   u"folder.";
        return {};
    }
    if (g_SourceIsVirtualDisk.load()) return {};
    if (PathIsOnSourceDisk(folder, sourceDevicePath ? sourceDevicePath : ""))
        return u"The image cannot be written to the disk being imaged. Please choose a folder on another disk.";
    return {};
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
    auto finish = [&] {
        host.StopTimer(AnalysisTimer::ActivityBar);
        host.StopTimer(AnalysisTimer::Clock);
        Tell(complete ? kImageCreatedMessage : kImageAbortedMessage);
        host.flags.stopRequested = 0;
        EndAnalysis(host, AnalysisEnd::ImagingDone);
    };

    std::shared_ptr<BlockDevice> disk;
    uint64_t diskSectors = UINT64_MAX;
    std::u16string name;
    if (job.toDisk) {
        if (job.targetDisk < 0 || job.targetDisk >= kDevicePathCount) return finish();
        const std::string target = DevicePathOfIndex(job.targetDisk);
        DeviceError error = DeviceError::None;
        disk = OpenTargetDevice(target, source, &error);
        if (!disk) {
            Tell(DeviceErrorText(error, target));
            return finish();
        }
        if (disk->Size() > 0) diskSectors = disk->Size() / bps;
        name = job.targetDescription;
    } else {
        const std::u16string refusal = ImageTargetRefusal(job.targetPath, source);
        if (!refusal.empty()) {
            Tell(refusal);
            return finish();
        }
        WriteSideFile(job);
    }

    BlockBuffer block = AllocateBlock(bps);
    if (!block.bytes) return finish();

    bool unwritten = false, aborted = false;
    uint64_t current = job.start, position = 0;
    int callCounter = 0;
    {
        PieceWriter pieces(job, pieceSectors);
        while (current < job.end) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block.sectors, job.end - current));
            ReadSectors(source, current, n, block.bytes.get());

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
                    ok = WriteDeviceSectors(*disk, at, part, block.bytes.get() + uint64_t(done) * bps) != 0;
                } else {
                    const uint64_t piece = job.split ? at / pieceSectors : 0;
                    const uint64_t inPiece = job.split ? at % pieceSectors : at;
                    if (job.split) part = static_cast<uint32_t>(std::min<uint64_t>(part, pieceSectors - inPiece));
                    if (pieces.fd() < 0 || pieces.piece() != piece) {
                        if (!pieces.Open(piece)) {
                            Tell(u"The image file " + Utf8ToUtf16(pieces.path()) + u" cannot be created.");
                            aborted = true;
                            break;
                        }
                        name = Utf8ToUtf16(pieces.path());
                    }
                    ok = pieces.Write(block.bytes.get() + uint64_t(done) * bps, part, inPiece, bps);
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

            AnalysisProgress progress;
            progress.detailsHidden = host.DetailsHidden();
            progress.position = position + done;
            progress.folders = static_cast<uint32_t>(current);
            progress.files = static_cast<uint32_t>(g_FolderCandidateCount);
            progress.lastName = name;
            progress.callCounter = &callCounter;
            progress.kind = 'e';
            host.UpdateProgress(progress);

            current += done;
            position += done;
            if (job.end > 0) host.SetProgressBar(static_cast<int>(std::min<uint64_t>(100, current * 100 / job.end)));
            if (aborted || host.flags.stopRequested.load()) break;
            CheckInWorker();
        }
        if (!pieces.Close() || pieces.failed()) unwritten = true;
    }
    if (disk && !disk->Sync()) unwritten = true;
    complete = current >= job.end && !unwritten && !aborted;
    finish();
}

}  // namespace velm
