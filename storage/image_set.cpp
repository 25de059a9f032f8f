#include "storage/image_set.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/file.h"
#include "platform/text.h"
#include "platform/worker.h"
#include "storage/byte_order.h"
#include "storage/sector_reader.h"
#include "storage/source_state.h"

namespace velm {
namespace {

std::string WithSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void ZeroFill(uint8_t* p, uint64_t bytes) { std::memset(p, 0, static_cast<size_t>(bytes)); }

// Reads length bytes at offset; what lies past the file's end reads as zeros.
bool ReadPiece(const File& file, uint8_t* buffer, uint64_t length, uint64_t offset, uint32_t sectorSize) {
    const int64_t n = file.ReadAt(buffer, static_cast<size_t>(length), offset);
    const uint64_t done = n > 0 ? static_cast<uint64_t>(n) : 0;
    if (done < length) {
        ZeroFill(buffer + done, length - done);
        CountUndeliveredSectors(length / sectorSize - done / sectorSize);
    }
    return done == length;
}

// A piece or the side file, never waiting on a pipe or reading a device
// that stands where a file was expected.
File OpenSetFile(const std::string& path) { return OpenReadOnly(path, FileKinds::Regular); }

// True when something that is not a regular file stands at path.
bool StandsAsOtherThanFile(const std::string& path) { return FileExists(path) && !IsRegularFile(path); }

// The byte offset of a sector within a piece; one that no file offset holds
// lies past every piece's end.
uint64_t PieceOffset(uint64_t relativeSector, uint32_t sectorSize) {
    uint64_t offset = 0;
    return SectorByteOffset(relativeSector, sectorSize, offset) ? offset : UINT64_MAX;
}

// The piece read last, kept open between reads as the device handle is: a
// read of the same path takes it again while the path still leads to that
// file (the same device and inode: while it is open, no other file can take
// its inode), else opens what the path leads to now. Two threads may read at
// once; each holds its own reference.
struct HeldPiece {
    std::string path;
    File file;
    FileIdentity identity;
};
std::mutex g_HeldPieceMutex;
std::shared_ptr<const HeldPiece> g_HeldPiece;

std::shared_ptr<const HeldPiece> PieceFileAt(const std::string& path) {
    FileIdentity now;
    if (!IdentityOfPath(path, now)) return nullptr;
    {
        std::lock_guard lock(g_HeldPieceMutex);
        if (g_HeldPiece && g_HeldPiece->path == path && g_HeldPiece->identity == now) return g_HeldPiece;
    }
    auto piece = std::make_shared<HeldPiece>();
    piece->file = OpenSetFile(path);
    if (!piece->file.IsOpen()) return nullptr;
    piece->path = path;
    piece->identity = IdentityOf(piece->file);
    std::lock_guard lock(g_HeldPieceMutex);
    g_HeldPiece = piece;
    return piece;
}

// Opens path and checks that offset lies inside it (the end itself allowed);
// on a start beyond the file the prompt may ask for one more try per call.
std::shared_ptr<const HeldPiece> OpenPieceAt(const std::string& path, uint64_t offset, bool& retried) {
    std::shared_ptr<const HeldPiece> piece = PieceFileAt(path);
    while (piece && offset > piece->file.Size()) {
        const bool retry = DecideBadSectorRetry();
        piece.reset();
        if (!retry || retried) return nullptr;
        retried = true;
        piece = PieceFileAt(path);
    }
    return piece;
}

}  // namespace

std::string ImagePieceName(uint64_t n) { return "DiskImage" + std::to_string(n) + ".dmg"; }

std::string ImagePiecePath(const std::string& folder, uint64_t n) { return WithSlash(folder) + ImagePieceName(n); }

std::string ImageSetFolder(const std::string& firstPiecePath) {
    size_t slash = firstPiecePath.rfind('/');
    return slash == std::string::npos ? std::string("./") : firstPiecePath.substr(0, slash + 1);
}

uint32_t ReadImageSetSectorSize(const std::string& folder, bool* invalid) {
    if (invalid) *invalid = false;
    const std::string path = WithSlash(folder) + kImageSetSectorSizeFile;
    const File file = OpenSetFile(path);
    if (!file.IsOpen()) {
        if (invalid) *invalid = StandsAsOtherThanFile(path);
        return 512;
    }
    uint8_t b[4] = {};
    if (file.ReadAt(b, 4, 0) != 4) {
        if (invalid) *invalid = true;
        return 512;
    }
    const uint32_t value = LoadLE32(b);
    // A damaged side file must not make every later sector computation divide
    // by zero or step over the buffers.
    if (value < 512 || value > 65536 || value % 512 != 0) {
        if (invalid) *invalid = true;
        return 512;
    }
    return value;
}

bool InspectImageSet(const std::string& folder, ImageSetInfo& info) {
    info = ImageSetInfo{};
    info.bytesPerSector = ReadImageSetSectorSize(folder, &info.sideFileInvalid);
    const std::string sideFile = WithSlash(folder) + kImageSetSectorSizeFile;
    if (StandsAsOtherThanFile(sideFile)) info.refusedFile = sideFile;
    for (int n = 0; info.refusedFile.empty(); ++n) {
        const std::string piece = ImagePiecePath(folder, n);
        if (!FileExists(piece)) break;
        ++info.pieces;
        const File file = OpenSetFile(piece);
        if (file.IsOpen())
            info.totalBytes += file.Size();
        else if (StandsAsOtherThanFile(piece))
            info.refusedFile = piece;
    }
    info.split = info.pieces > 1;
    return info.pieces > 0 && info.refusedFile.empty();
}

std::u16string ImageSetRefusalText(const std::string& path) {
    return u"The image file " + Utf8ToUtf16(path) +
           u" is not a regular file (it is a pipe or a device), so the disk image cannot be read.";
}

uint64_t ImagePieceSectors() { return (1ull << 31) / SourceSectorSize(); }

int ImageChunkPath(std::string& path, uint64_t& sector) {
    // Every piece holds pieceSectors whole sectors: counting in sectors gives
    // the piece and the place in it that the byte position would, without a
    // product that wraps.
    const uint64_t pieceSectors = ImagePieceSectors();
    const uint64_t piece = sector / pieceSectors;
    sector %= pieceSectors;
    path = ImagePiecePath(g_DiskImageFolder, piece);
    return 1;
}

int ReadAcrossImageChunks(std::string& piecePath, void* buffer, uint64_t relativeFirstSector, uint32_t count,
                          uint64_t absoluteFirstSector) {
    const uint32_t sectorSize = SourceSectorSize();
    const uint64_t pieceSectors = ImagePieceSectors();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    bool all = true;
    bool sizeRetried = false;  // one retry per call, shared by all passes
    uint64_t relative = relativeFirstSector;
    uint32_t done = 0;
    while (done < count) {
        CheckInWorker();
        uint64_t left = relative < pieceSectors ? pieceSectors - relative : 0;
        uint32_t n = static_cast<uint32_t>(left < count - done ? left : count - done);
        if (n == 0) {  // a relative sector at or past the piece's end: go on in the next piece
            uint64_t absolute = absoluteFirstSector + done;
            relative = absolute;
            ImageChunkPath(piecePath, relative);
            continue;
        }
        uint8_t* at = out + static_cast<uint64_t>(done) * sectorSize;
        const uint64_t bytes = static_cast<uint64_t>(n) * sectorSize;
        const uint64_t offset = relative * sectorSize;  // inside the piece: below 2^31
        // A later piece that is missing is skipped without a prompt.
        const std::shared_ptr<const HeldPiece> piece = OpenPieceAt(piecePath, offset, sizeRetried);
        if (!piece) {
            ZeroFill(at, bytes);
            CountUndeliveredSectors(n);
            all = false;
        } else if (!ReadPiece(piece->file, at, bytes, offset, sectorSize)) {
            all = false;
        }
        done += n;
        if (done < count) {
            relative = absoluteFirstSector + done;
            ImageChunkPath(piecePath, relative);
        }
    }
    return all ? 1 : 0;
}

int ReadImageSetSectors(uint64_t first, uint32_t count, void* buffer) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const uint32_t sectorSize = SourceSectorSize();
    const uint64_t bytes = static_cast<uint64_t>(count) * sectorSize;
    const bool split = g_DiskImageSplit.load() != 0;
    std::string path;
    uint64_t relative = first;
    auto derive = [&] {
        relative = first;
        if (split)
            ImageChunkPath(path, relative);
        else
            path = ImagePiecePath(g_DiskImageFolder, 0);
    };
    derive();
    bool existenceRetried = false;
    while (!FileExists(path)) {
        if (existenceRetried || !DecideBadSectorRetry()) {
            ZeroFill(out, bytes);
            CountUndeliveredSectors(count);
            return 0;
        }
        existenceRetried = true;
        derive();
    }
    if (split && relative + count >= ImagePieceSectors())
        return ReadAcrossImageChunks(path, out, relative, count, first);

    bool sizeRetried = false;
    const uint64_t offset = PieceOffset(relative, sectorSize);
    const std::shared_ptr<const HeldPiece> piece = OpenPieceAt(path, offset, sizeRetried);
    if (!piece) {
        ZeroFill(out, bytes);
        CountUndeliveredSectors(count);
        return 0;
    }
    return ReadPiece(piece->file, out, bytes, offset, sectorSize) ? 1 : 0;
}

}  // namespace velm
