#pragma once
// Copying one found file out of the source for the result page's preview or
// to open it with its program: the save engine's savers write it, without
// the recovery filter and without the replace prompt, into the program's
// private temporary folder, under the one safe name the save engine makes of
// its found name. A later extraction of the same name replaces the file; the
// files stay there when the program ends.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/save/copy_progress.h"
#include "engine/volume/file_system_kind.h"
#include "engine/save/fat_saver.h"
#include "engine/save/ntfs_saver.h"

namespace velm {

struct FileRecord;

// What the preview pane shows a file as, by the last four characters of its
// name (case ignored): "JPEG", ".jpg", ".BMP", ".PNG", ".GIF", ".TIF",
// ".dng", ".ico" a picture, ".rtf" rich text, ".zip" the member list; a
// shorter name or any other ending has no preview.
enum class PreviewKind { None, Picture, RichText, ZipList };
PreviewKind PreviewKindOf(std::u16string_view name);

// A found file as the extraction needs it, copied from its record on the
// GUI thread so that the worker never reads the found lists.
struct FoundFile {
    std::u16string name;
    uint64_t size = 0;
    uint32_t dataRef = 0;       // FAT first cluster, NTFS MFT record number
    uint32_t recordSector = 0;  // where a formatted or range scan found the NTFS record
    uint32_t modified[2] = {0, 0};
};
FoundFile FoundFileOf(const FileRecord& record);

// The volume the files are read from: the scan's file system and what its
// saver reads (read from the source, so made on the extracting worker).
struct ExtractionSource {
    FileSystemKind fileSystem = FileSystemKind::None;
    bool recordSectorsFromScan = false;  // a formatted or range scan
    NtfsSaveSource ntfs;
    FatSaveSource fat;
};
ExtractionSource CurrentExtractionSource();

// The progress object of an extraction: never shown; its cancel is the
// preview's Stop, polled by the savers between reads.
class ExtractionProgress : public CopyProgressHost {
public:
    void UpdateProgress(uint64_t, uint64_t, int&) override {}
    void SetDetailText(CopyDetail, const std::u16string&) override {}
    bool DetailsHidden() const override { return true; }
    bool ForPreview() const override { return true; }
    bool PreviewCancelled() const override { return cancel.load(); }
    void SetPreviewProgress(int percent) override {
        if (onPercent) onPercent(percent);
    }

    std::atomic<bool> cancel{false};
    std::function<void(int percent)> onPercent;  // called on the extracting thread
};

enum class ExtractionResult {
    Complete,      // every byte was written
    Incomplete,    // the saver stopped early (an unreadable record, a write error)
    Cancelled,     // Stop was answered Yes: the partial file stays
    NotExtracted,  // a file system without a saver, no private folder, or a folder at the name
};

struct Extraction {
    ExtractionResult result = ExtractionResult::NotExtracted;
    std::string path;     // the extracted file (also when incomplete or cancelled)
    bool opened = false;  // handed to the desktop's program
};

// Extracts file through the saver of source's file system. Runs on a worker
// (it reads the source); the copy-error prompt reaches the user through the
// bridge.
Extraction ExtractFoundFile(const FoundFile& file, const ExtractionSource& source, ExtractionProgress& progress);
// ExtractFoundFile, then, when open says so once the copy is done (so that a
// request made meanwhile counts) and Stop was not answered Yes, the copy is
// opened with the program the desktop associates with it.
Extraction ExtractAndOpen(const FoundFile& file, const ExtractionSource& source, ExtractionProgress& progress,
                          const std::function<bool()>& open);

}  // namespace velm
