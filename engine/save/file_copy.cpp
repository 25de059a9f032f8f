#include "engine/save/file_copy.h"

#include <algorithm>

#include "engine/found/byte_total.h"
#include "engine/save/names.h"
#include "engine/save/recovery_filter.h"
#include "engine/save/state.h"
#include "platform/file.h"
#include "platform/text.h"
#include "storage/sector_reader.h"

namespace velm {

FileCopy::FileCopy(CopyProgressHost* progress, SaveItem& item) : progress_(progress), item_(item) {
    static const Folder kNone;
    if (!item_.folder) item_.folder = &kNone;
}

FileCopy::~FileCopy() = default;

const std::vector<FileIdentity>& FileCopy::SourceFiles() const {
    static const std::vector<FileIdentity> kNone;
    return item_.sourceFiles ? *item_.sourceFiles : kNone;
}

bool FileCopy::Settle() {
    if (progress_ && !progress_->ForPreview() && !progress_->DetailsHidden()) {
        progress_->SetDetailText(CopyDetail::FolderName, Utf8ToUtf16(item_.targetPath));
        progress_->SetDetailText(CopyDetail::LastDataName, item_.name);
        progress_->SetDetailText(CopyDetail::DataSize, CopySizeText(progress_->SelectionByteTotal()));
    }
    g_CopySkipCurrent = 0;
    if (!item_.applyFilter) return true;
    if (!PassesDeletedTest(item_.deleted ? 'y' : 'n') || !PassesExtensionTest(item_.name)) return false;
    const Folder& folder = *item_.folder;
    if (folder.Has(FileName())) {
        // A file the source reads standing at the name (a hard link of its
        // image) is never replaced: unless the file is saved under another
        // name, it is not saved at all, and fails.
        const bool sourceFile = folder.HoldsOneOf(FileName(), SourceFiles());
        int decision = g_ReplaceDecision.load();
        if (decision == SkipAll) {
            if (sourceFile) ++g_SaveFailures;
            return false;
        }
        if (decision == ReplaceAll) {
            // A read-only file the user chose to replace is made writable.
            folder.MakeWritable(FileName(), SourceFiles());
        } else if (decision != RenameAll) {
            if (progress_) progress_->UpdateProgress(0, item_.size, callCounter_);
            decision = AskReplace(item_.name);
            if (decision == SkipThis || decision == SkipAll) {
                // Left as the user has it: counted as done for the end check.
                if (sourceFile)
                    ++g_SaveFailures;
                else
                    AddSaturating(g_BytesCopied, item_.size);
                return false;
            }
        }
        if (decision == RenameThis || decision == RenameAll) {
            if (!MakeUniqueName(folder, item_.targetPath, item_.name)) {
                // Every numbered name is taken: the file is not saved.
                ++g_SaveFailures;
                return false;
            }
            renamed_ = true;
        }
    }
    ++g_SavedFileCount;
    return true;
}

bool FileCopy::Create() {
    // A renamed file takes a name found free a moment ago; should it have
    // been taken since, it is not overwritten. An existing file is opened
    // whole and cut only when it is none of the files the source reads.
    file_ = File(item_.folder->CreateFile(FileName(), renamed_, SourceFiles(), item_.guard, item_.targetPath));
    if (file_.IsOpen()) {
        identity_ = IdentityOf(file_);
        return true;
    }
    ++g_SaveFailures;
    // A target the guard refused ends the save with its refusal, not a question.
    if (item_.guard && item_.guard->refusal() != WriteGuard::Refusal::None) return false;
    if (!g_CopySkipAll) AskCopyError(item_.name);
    return false;
}

bool FileCopy::StopRequested() {
    if (g_CopySkipCurrent || g_CopyAbort) {
        g_CopySkipCurrent = 0;
        return true;
    }
    if (progress_ && progress_->ForPreview() && progress_->PreviewCancelled()) {
        cancelled_ = true;
        return true;
    }
    return false;
}

void FileCopy::NoteUnreadSectors() {
    if (unread_) return;
    unread_ = true;
    ++g_SaveFailures;
}

void FileCopy::ReportWriteFailure() {
    failed_ = true;
    ++g_SaveFailures;
    if (!g_CopySkipAll) AskCopyError(item_.name);
    g_CopySkipCurrent = 0;
}

bool FileCopy::Write(const uint8_t* data, size_t bytes) {
    if (!file_.IsOpen() || failed_) return false;
    const size_t done = file_.Write(data, bytes);
    if (done < bytes) {
        // A full target or an I/O error: what reached the file counts, the
        // rest does not.
        written_ += done;
        g_BytesCopied += done;
        ReportWriteFailure();
        return false;
    }
    return Advanced(bytes);
}

bool FileCopy::WriteZeros(uint64_t bytes) {
    if (!file_.IsOpen() || failed_) return false;
    if (!file_.Skip(bytes)) {
        ReportWriteFailure();
        return false;
    }
    holes_ = true;
    return Advanced(bytes);
}

bool FileCopy::Advanced(uint64_t bytes) {
    written_ += bytes;
    g_BytesCopied += bytes;
    if (item_.applyFilter && progress_) {
        const uint64_t reports = bytes / kProgressReportBytes;
        if (reports > 1) callCounter_ += static_cast<int>(std::min<uint64_t>(reports - 1, 999));
        progress_->UpdateProgress(written_, item_.size, callCounter_);
    }
    if (progress_ && progress_->ForPreview()) {
        if (progress_->PreviewCancelled()) {
            cancelled_ = true;
            return false;
        }
        progress_->SetPreviewProgress(item_.size ? PercentOf(written_, item_.size) : 100);
    }
    return true;
}

bool FileCopy::CopyExtents(const std::vector<SectorExtent>& extents, uint32_t sectorSize,
                           const std::string& devicePath) {
    if (sectorSize == 0) return false;
    const uint32_t stepSectors = std::max<uint32_t>(1, kCopyStepBytes / sectorSize);
    const uint32_t longestKernelStep = std::max<uint32_t>(1, kKernelCopyStepBytes / sectorSize);
    uint32_t kernelStepSectors = stepSectors;
    IoBuffer buffer;  // made when a step is first read through ReadSectors
    for (const SectorExtent& extent : extents) {
        for (uint64_t k = 0; k < extent.count && written_ < item_.size;) {
            if (StopRequested()) return false;
            if (extent.zeros) {
                // A hole has nothing to read: it is passed over in one step.
                uint64_t take = std::min((extent.count - k) * sectorSize, item_.size - written_);
                if (!WriteZeros(take)) return false;
                break;
            }
            // An image file's sectors go from file to file inside the kernel;
            // what that leaves (a device, a virtual disk, a piece's end, an
            // error) is read through ReadSectors, with its bad-sector protocol.
            size_t copied = 0;
            if (file_.IsOpen() && !failed_) {
                const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(kernelStepSectors, extent.count - k));
                const size_t take =
                    static_cast<size_t>(std::min<uint64_t>(uint64_t(step) * sectorSize, item_.size - written_));
                copied = static_cast<size_t>(
                    copier_.Copy(extent.start + k, step, sectorSize, take, file_, devicePath.c_str()));
                if (copied == take) {
                    if (!Advanced(copied)) return false;
                    k += step;
                    kernelStepSectors = std::min(longestKernelStep, kernelStepSectors * 2);
                    continue;
                }
                // The whole sectors the kernel copied are done; the one it
                // stopped inside is read again below.
                const uint64_t whole = copied / sectorSize;
                if (whole > 0 && !Advanced(whole * sectorSize)) return false;
                k += whole;
                copied -= static_cast<size_t>(whole * sectorSize);
            }
            const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(stepSectors, extent.count - k));
            const size_t take =
                static_cast<size_t>(std::min<uint64_t>(uint64_t(step) * sectorSize, item_.size - written_));
            // What the kernel did not copy of the step is written from the
            // sectors as ReadSectors gives them.
            if (buffer.empty()) buffer.resize(static_cast<size_t>(stepSectors) * sectorSize);
            // Sectors that could not be read (skipped at the bad-sector
            // prompt) are written as the zeros ReadSectors gives for them;
            // the file then is not the one on the medium.
            if (ReadSectors(devicePath.c_str(), extent.start + k, step, buffer.data()) != 1) NoteUnreadSectors();
            if (copied > 0 && !Advanced(copied)) return false;
            if (!Write(buffer.data() + copied, take - copied)) return false;
            k += step;
        }
        if (written_ >= item_.size) break;
    }
    return written_ >= item_.size;
}

bool FileCopy::CopyPieces(const std::function<bool(FilePiece& piece)>& next) {
    FilePiece piece;
    while (written_ < item_.size) {
        if (StopRequested()) return false;
        piece.bytes.resize(0);
        piece.zeros = 0;
        piece.unread = false;
        if (!next(piece)) return false;
        if (piece.unread) NoteUnreadSectors();
        const uint64_t left = item_.size - written_;
        if (!piece.bytes.empty()) {
            if (!Write(piece.bytes.data(), static_cast<size_t>(std::min<uint64_t>(piece.bytes.size(), left))))
                return false;
        } else if (piece.zeros) {
            if (!WriteZeros(std::min(piece.zeros, left))) return false;
        } else {
            return false;  // a piece of nothing would never end the copy
        }
    }
    return true;
}

void FileCopy::Fail() {
    if (failed_) return;
    failed_ = true;
    ++g_SaveFailures;
}

void FileCopy::RemoveUnfinishedFile() {
    // A preview shows what was written; a saved file that could not be
    // written whole would pass for a recovered one among the others.
    if (progress_ && progress_->ForPreview()) return;
    if (!item_.folder->RemoveFile(FileName(), identity_)) return;
    g_BytesCopied -= std::min<uint64_t>(written_, g_BytesCopied.load());
    written_ = 0;
    --g_SavedFileCount;
}

void FileCopy::Finish() {
    if (!file_.IsOpen()) return;
    // A file that ends in a hole gets its length here.
    if (holes_ && !failed_ && !file_.Truncate(written_)) ReportWriteFailure();
    const bool closed = file_.Close();
    if (!closed && !failed_) {
        // Delayed write errors (a full network or FUSE target) show at close.
        g_BytesCopied -= std::min<uint64_t>(written_, g_BytesCopied.load());
        written_ = 0;
        ReportWriteFailure();
    }
    if (failed_) RemoveUnfinishedFile();
    if (failed_ || cancelled_ || !item_.lastWrite) return;
    item_.folder->SetSavedFileTime(FileName(), *item_.lastWrite);
}

}  // namespace velm
