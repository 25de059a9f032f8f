#pragma once
// What the NTFS and FAT savers share: settling an existing target (filter,
// replace, skip, rename), creating the target file, copying sector extents of
// the source into it with skip, abort and preview-cancel checks, counting
// what was written, and giving the finished file its last-write time.
#include <time.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/save/copy_progress.h"
#include "platform/file.h"
#include "platform/footprint.h"
#include "storage/sector_reader.h"

namespace velm {

// One file to save.
struct SaveItem {
    // The path of the target file as the user sees it; its last component is
    // the file's name in folder. A rename changes it.
    std::string targetPath;
    std::u16string name;  // the file's name; a rename changes it
    uint64_t size = 0;
    bool applyFilter = true;  // false for a preview: no filter, no replace prompt
    bool deleted = false;
    std::optional<timespec> lastWrite;  // none: the file keeps the time its creation gave it
    // The folder the file is made in: every question about the target and
    // every change to it goes through this descriptor, never through a link.
    const Folder* folder = nullptr;
    // The files the source is read from (an image file, the pieces of a set,
    // a virtual disk's files): an existing target that is one of them (a hard
    // link in the target folder) is neither cut nor made writable, and the
    // file counts as failed.
    const std::vector<FileIdentity>* sourceFiles = nullptr;
    // Holds the file against what the source reads as it is opened, before
    // its first byte (platform/footprint.h); a refusal stops the save.
    WriteGuard* guard = nullptr;
};

// A stretch of the source to copy, or of zeros (a sparse NTFS run).
struct SectorExtent {
    uint64_t start = 0;
    uint64_t count = 0;
    bool zeros = false;
};

// Bytes per ReadSectors call or kernel copy of a copy: large steps keep the
// copy close to the speed of the page cache (the same sectors, fewer calls),
// and a skip or a stop still comes within milliseconds.
constexpr uint32_t kCopyStepBytes = 1u << 20;
// Longest kernel copy: no buffer is filled, so a step may be longer, which
// saves the per-call setup inside the kernel; at page-cache speed a skip or a
// stop still comes within a few milliseconds. A file's kernel steps start at
// kCopyStepBytes and double up to this, so the first check comes as soon as
// on the buffered path.
constexpr uint32_t kKernelCopyStepBytes = 8u << 20;
// The copy-progress dialog refreshes its texts every 1000th report, reports
// that stand for reads of 40 sectors; a longer step is reported as the reads
// it covers, so that the texts follow a large file while it is copied.
constexpr uint32_t kProgressReportBytes = 40 * 512;

// A piece of a file made in memory (a decompressed unit of an NTFS
// compressed file): its bytes, or when it has none, as many zeros (a hole).
struct FilePiece {
    IoBuffer bytes;
    uint64_t zeros = 0;
    bool unread = false;  // some of its sectors could not be read (they are zeros)
};

// One target file from settling to its close.
class FileCopy {
public:
    FileCopy(CopyProgressHost* progress, SaveItem& item);
    ~FileCopy();
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // Detail texts, g_CopySkipCurrent cleared; with the filter flag the
    // deleted and extension tests and the existing-target handling, then the
    // saved-file count. False: the file is left out.
    bool Settle();
    // Creates the target file; on failure asks ErrorCopying (unless Skip All
    // is in force). False: the file is left out.
    bool Create();
    // Copies the extents (at most item.size bytes) into the created file.
    // False when the copy did not reach the file's size. Sectors that could
    // not be read are written as zeros and counted as a failure (unread()).
    bool CopyExtents(const std::vector<SectorExtent>& extents, uint32_t sectorSize, const std::string& devicePath);
    // Writes the pieces next makes, in order, into the created file until it
    // reaches its size (at most item.size bytes); next returns false when it
    // has no further piece. False when the copy did not reach the size.
    bool CopyPieces(const std::function<bool(FilePiece& piece)>& next);
    // Writes bytes at the end of the file; false when the copy must stop.
    bool Write(const uint8_t* data, size_t bytes);
    // Appends bytes of zeros as a hole (a sparse run stays sparse on the target).
    bool WriteZeros(uint64_t bytes);
    // The file cannot be made whole from what the medium holds (a part of it
    // that cannot be decoded): it counts as failed and, unless it is a
    // preview's, what was written of it is removed at Finish.
    void Fail();
    // Closes the file and, unless a write failed or a preview was cancelled,
    // gives it its last-write time. A saved file whose write failed (the
    // user skipped it or ended the save at the copy-error prompt) is
    // removed, and its bytes no longer count; a preview keeps what it wrote.
    void Finish();

    uint64_t written() const { return written_; }
    bool failed() const { return failed_; }
    // Some sectors of the file could not be read and were written as zeros.
    bool unread() const { return unread_; }

private:
    std::string FileName() const { return EntryNameOf(item_.targetPath); }
    const std::vector<FileIdentity>& SourceFiles() const;
    bool StopRequested();
    void ReportWriteFailure();
    void NoteUnreadSectors();
    void RemoveUnfinishedFile();
    bool Advanced(uint64_t bytes);

    CopyProgressHost* progress_;
    SaveItem& item_;
    File file_;
    FileIdentity identity_;  // of the file made, to remove that one only
    SectorCopier copier_;
    bool renamed_ = false;
    bool failed_ = false;
    bool cancelled_ = false;
    bool holes_ = false;
    bool unread_ = false;
    uint64_t written_ = 0;
    int callCounter_ = 0;
};

}  // namespace velm
