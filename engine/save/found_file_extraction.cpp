/*
 * Extracts one file found by a scan into a private temporary folder so it can be previewed or
 * handed to another program. CurrentExtractionSource captures the scanned file system and its FAT
 * or NTFS save source. ExtractFoundFile checks and guards that folder against what the source
 * reads, clears any earlier copy of the name, then runs the matching saver without filter or
 * prompts. ExtractAndOpen adds the hand-off, and PreviewKindOf picks a viewer from the name's last
 * four characters.
 */
#include "engine/save/found_file_extraction.h"

#include "engine/scan/analysis_host.h"
#include "engine/found/found_lists.h"
#include "engine/save/names.h"
#include "engine/save/request.h"
#include "engine/save/state.h"
#include "engine/save/walk.h"
#include "engine/scan/scan_mode.h"
#include "engine/volume/volume_geometry.h"
#include "platform/file.h"
#include "platform/safe_name.h"
#include "platform/temp_folder.h"
#include "storage/source_files.h"

namespace velm {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EndsWithIgnoringCase(std::u16string_view tail, std::u16string_view ending) {
    // Compares ending.size() characters from the start of tail, so tail must be at least that
    // long; only ASCII letters are folded.
    for (size_t i = 0; i < ending.size(); ++i)
        if (Upper(tail[i]) != Upper(ending[i])) return false;
    return true;
}

}  // namespace

PreviewKind PreviewKindOf(std::u16string_view name) {
    // Shorter names have no four-character tail to take.
    if (name.size() < 4) return PreviewKind::None;
    const std::u16string_view tail = name.substr(name.size() - 4);
    // The tail is compared whole and without case, so "photo.jpeg" matches by its "jpeg" and
    // "a.JPG" by ".jpg".
    for (std::u16string_view picture : {u"JPEG", u".jpg", u".BMP", u".PNG", u".GIF", u".TIF", u".dng", u".ico"})
        if (EndsWithIgnoringCase(tail, picture)) return PreviewKind::Picture;
    if (EndsWithIgnoringCase(tail, u".rtf")) return PreviewKind::RichText;
    if (EndsWithIgnoringCase(tail, u".zip")) return PreviewKind::ZipList;
    return PreviewKind::None;
}

FoundFile FoundFileOf(const FileRecord& record) {
    FoundFile file;
    file.name = RecordName(record);
    file.size = record.size;
    file.dataRef = record.dataRef;
    file.recordSector = record.recordSector;
    file.modified[0] = record.modified[0];
    file.modified[1] = record.modified[1];
    return file;
}

ExtractionSource CurrentExtractionSource() {
    ExtractionSource source;
    source.fileSystem = g_ScanFileSystem.Kind();
    source.recordSectorsFromScan = g_FormattedScan.load() || g_RangeScan.load();
    if (source.fileSystem == FileSystemKind::Ntfs) source.ntfs = CurrentNtfsSaveSource();
    if (IsFat(source.fileSystem)) source.fat = CurrentFatSaveSource();
    return source;
}

Extraction ExtractFoundFile(const FoundFile& file, const ExtractionSource& source, ExtractionProgress& progress) {
    Extraction out;
    const bool fat = IsFat(source.fileSystem);
    if (!fat && source.fileSystem != FileSystemKind::Ntfs) return out;
    // Abort, skip and copy-error flags left by an earlier save are cleared, or the copy could stop
    // at its first check.
    g_CopyAbort = 0;
    g_CopySkipCurrent = 0;
    ResetCopyErrorFlags();
    // The private folder is a place like any other: nothing is made or
    // written there when it rests on what the source reads (a temporary
    // folder on a mount of the image being read, say), checked by its path
    // before it is made and by its descriptor once it is open.
    const SourceFootprint footprint = RunSourceFootprint();
    // A folder that shares the source's footprint ends the extraction before anything is made; out
    // is returned as constructed, with no path.
    if (ClashWithSource(footprint, PrivateTempFolderPath(), SourceWrite::SaveFolder) == SourceClash::Shared) return out;
    const Folder folder = OpenPrivateTempFolder();
    if (!folder.IsOpen()) return out;
    WriteGuard guard = SourceWriteGuard(footprint, SourceWrite::SaveFolder);
    if (!guard.Allows(folder.Descriptor(), PrivateTempFolderPath())) return out;
    ExtractionSource held = source;
    // The guard lives on this call's stack, so the copied sources point at it only for the saver
    // calls below.
    held.fat.guard = held.ntfs.guard = &guard;
    held.fat.sourceFiles = held.ntfs.sourceFiles = footprint.files;
    const std::string name = SafeNameComponent(file.name);
    // The file of an earlier extraction of this name is replaced, not
    // written into: a program it was handed to keeps reading its own copy.
    if (!ClearPrivateTempName(folder, name)) return out;
    std::string target = PrivateTempFolderPath() + "/" + name;
    std::u16string shownName = file.name;
    bool complete = false;
    if (fat) {
        // FAT sizes are 32-bit; dataRef is the first cluster, modified[1] the DOS time word and
        // modified[0] the date word. Filter and deleted are false: no filter tests and no replace
        // prompt.
        complete = SaveFatFile(&progress, held.fat, folder, target, shownName, static_cast<uint32_t>(file.size),
                               file.dataRef, false, false, static_cast<uint16_t>(file.modified[1]),
                               static_cast<uint16_t>(file.modified[0]));
    } else {
        std::optional<uint64_t> sector;
        // Only formatted and range scans pass the record's sector; otherwise the NTFS saver gets
        // none.
        if (source.recordSectorsFromScan) sector = file.recordSector;
        // The two halves form one 64-bit value: modified[1]=1 and modified[0]=2 give 4294967298.
        const uint64_t filetime = (static_cast<uint64_t>(file.modified[1]) << 32) | file.modified[0];
        complete = SaveNtfsFile(&progress, held.ntfs, folder, target, shownName, file.size, sector, file.dataRef,
                                false, false, filetime);
    }
    out.path = target;
    // A cancel outranks completeness; an incomplete file still reports its path.
    out.result = progress.cancel.load() ? ExtractionResult::Cancelled
                 : complete             ? ExtractionResult::Complete
                                        : ExtractionResult::Incomplete;
    return out;
}

Extraction ExtractAndOpen(const FoundFile& file, const ExtractionSource& source, ExtractionProgress& progress,
                          const std::function<bool()>& open) {
    Extraction out = ExtractFoundFile(file, source, progress);
    // Only Complete or Incomplete results reach open, and opened is set only when open agrees.
    if (out.result == ExtractionResult::NotExtracted || out.result == ExtractionResult::Cancelled) return out;
    if (open && open()) {
        OpenWithProgram(out.path);
        out.opened = true;
    }
    return out;
}

}  // namespace velm
