/*
 * Finds an NTFS volume's geometry and turns run lists into sector ranges. ReadNtfsVolume checks
 * the boot sector and fills an NtfsVolume. LoadMftRunList then reads $MFT record 0 (or its mirror)
 * and gathers the record's data runs into an MftRunList, by default g_MftRunList. With that list,
 * LocateMftRecord and MftRecordReader map record numbers to sectors, and the reader caches a
 * stretch of one run at a time. GatherDataStream assembles a file's unnamed $DATA runs from its
 * base record and the extension records its attribute list names, checking that segments follow
 * one another by VCN.
 */
#include "engine/ntfs/runs.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/ntfs/file_records.h"
#include "engine/volume/boot_sector.h"
#include "engine/found/byte_total.h"
#include "storage/sector_reader.h"

namespace velm {

// The shared $MFT layout: filled by the one-argument LoadMftRunList and read by MftRecordToLba.
MftRunList g_MftRunList;

namespace {

// Reads count sectors from first into out (resized); zeros where the medium
// delivered nothing.
void ReadSectorRange(const NtfsVolume& volume, uint64_t first, uint64_t count, IoBuffer& out) {
    // Every byte is written: what the medium did not deliver reads as zeros.
    out.resize(count * volume.bytesPerSector);
    uint64_t done = 0;
    while (done < count) {
        // Reads at most 1024 sectors per call; 2500 sectors are read as 1024, 1024 and 452.
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(count - done, 1024));
        ReadSectors(volume.devicePath.c_str(), first + done, step, out.data() + done * volume.bytesPerSector);
        done += step;
    }
}

}  // namespace

bool ReadNtfsVolume(const std::string& devicePath, uint64_t volumeStart, uint32_t bytesPerSector, NtfsVolume& volume) {
    // The device sector size must be a non-zero multiple of 512, and the boot sector is read as
    // one such sector at volumeStart.
    if (bytesPerSector < 512 || bytesPerSector % 512) return false;
    IoBuffer boot(bytesPerSector);
    ReadSectors(devicePath.c_str(), volumeStart, 1, boot.data());
    RecordBytes b(boot);
    if (!TextAt(b, 3, "NTFS    ") || !HasBootSignature(boot.data(), boot.size())) return false;
    // bootSector is the sector size the boot sector declares, which may differ from the device's.
    // Cluster sizes are computed in it and then converted.
    const uint32_t bootSector = ReadU16(b, 0x0B);
    const uint8_t spcCode = boot[0x0D];
    if (bootSector < 256 || !IsPowerOfTwo(bootSector)) return false;
    // 1..128, or 2^(256 - code) for the large clusters of newer volumes.
    uint64_t clusterSectors = spcCode <= 0x80 ? spcCode : uint64_t(1) << std::min(256 - spcCode, 31);
    const uint64_t clusterBytes = clusterSectors * bootSector;
    // Clusters must be at most 2 GiB and a whole number of device sectors, so sectorsPerCluster
    // below is exact. Example: 8 declared sectors of 4096 bytes on a 512-byte device give 64.
    if (!IsPowerOfTwo(clusterSectors) || clusterBytes % bytesPerSector || clusterBytes > (uint64_t(1) << 31))
        return false;
    NtfsVolume v;
    v.devicePath = devicePath;
    v.volumeStart = volumeStart;
    v.bytesPerSector = bytesPerSector;
    v.sectorsPerCluster = static_cast<uint32_t>(clusterBytes / bytesPerSector);
    // Record sizes are decoded from the codes at 0x40 and 0x44 relative to the cluster size. A
    // volume without a valid MFT record size is rejected, while the index record size defaults to
    // 4096.
    v.recordBytes = DecodeNtfsRecordSizeCode(boot[0x40], clusterBytes);
    v.indexRecordBytes = DecodeNtfsRecordSizeCode(boot[0x44], clusterBytes);
    if (!v.recordBytes) return false;
    if (!v.indexRecordBytes) v.indexRecordBytes = 4096;
    // Byte counts of the volume must stay far from 64-bit overflow.
    const uint64_t totalSectors = ReadU64(b, 0x28);
    // The total at 0x28 counts declared sectors. Bounding it below 2^62 bytes keeps later byte and
    // sector products from wrapping.
    if (totalSectors >= (uint64_t(1) << 62) / bootSector) return false;
    const uint64_t totalBytes = (totalSectors + 1) * bootSector;  // the backup boot sector too
    v.volumeSectors = totalBytes / bytesPerSector;
    const uint64_t mftLcn = ReadU64(b, 0x30), mirrLcn = ReadU64(b, 0x38);
    const uint64_t clusters = v.volumeSectors / v.sectorsPerCluster;
    // The $MFT must start inside the volume. A mirror outside it is recorded as 0, meaning none.
    if (mftLcn >= clusters) return false;
    v.mftStart = volumeStart + mftLcn * v.sectorsPerCluster;
    v.mftMirrStart = mirrLcn < clusters ? volumeStart + mirrLcn * v.sectorsPerCluster : 0;
    // The result is built in a local and copied only at the end, so volume is unchanged on any
    // failure.
    volume = v;
    return true;
}

// Appends to runs without clearing it. Returns true at a 0 header or when the bytes run out.
// Returns false on a malformed entry, and the runs decoded before it stay in runs.
bool DecodeDataRuns(RecordBytes runList, uint64_t baseSector, uint32_t sectorsPerCluster, RunList& runs,
                    uint64_t endSector) {
    if (sectorsPerCluster == 0) return false;
    size_t pos = 0;
    bool haveReference = false;
    int64_t referenceLcn = 0;
    while (pos < runList.size()) {
        const uint8_t header = runList[pos];
        if (header == 0) return true;
        // Example: 21 10 00 01 is a one-byte length and a two-byte offset, giving 16 clusters at
        // cluster 0x100. A following 11 08 F0 is 8 clusters at 0x100 - 16, because F0 is
        // sign-extended.
        const size_t lengthBytes = header & 0x0F, offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 ||
            1 + lengthBytes + offsetBytes > runList.size() - pos)
            return false;
        const uint64_t clusters = LoadLE(runList.data() + pos + 1, lengthBytes);
        // A zero-length run, or one whose sector count would overflow, is malformed.
        if (clusters == 0 || clusters > UINT64_MAX / sectorsPerCluster) return false;
        DataRun run;
        run.length = clusters * sectorsPerCluster;
        if (offsetBytes == 0) {
            // A run with no offset field is a hole: it has a length but no start, and it leaves
            // the reference LCN unchanged.
            run.sparse = true;
        } else {
            uint64_t raw = LoadLE(runList.data() + pos + 1 + lengthBytes, offsetBytes);
            // Offsets are signed and only as long as their value needs, so the top bit of the last
            // byte is extended. An 8-byte offset is already full width.
            if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~uint64_t(0) << (8 * offsetBytes);
            const int64_t delta = static_cast<int64_t>(raw);
            // The first run (and one with no run before it) counts from the volume start.
            int64_t lcn = 0;
            // Each offset counts from the previous run that had one. A sum that overflows, or that
            // lands before cluster 0, is rejected.
            if (__builtin_add_overflow(haveReference ? referenceLcn : 0, delta, &lcn) || lcn < 0) return false;
            const uint64_t ulcn = static_cast<uint64_t>(lcn);
            // Keeps the multiplication and addition below from wrapping.
            if (ulcn > (UINT64_MAX - baseSector) / sectorsPerCluster) return false;
            run.start = baseSector + ulcn * sectorsPerCluster;
            // endSector is exclusive; a run starting at or past it fails with nothing added.
            if (run.start >= endSector) return false;
            if (run.length > endSector - run.start) {
                // What lies inside the volume is kept, in whole clusters.
                run.length = (endSector - run.start) / sectorsPerCluster * sectorsPerCluster;
                if (run.length) runs.push_back(run);
                return false;
            }
            haveReference = true;
            referenceLcn = lcn;
        }
        runs.push_back(run);
        pos += 1 + lengthBytes + offsetBytes;
    }
    return true;
}

namespace {

// Sectors of runs, counting their holes or not, saturating.
uint64_t SumRuns(const RunList& runs, bool countHoles) {
    uint64_t total = 0;
    for (const DataRun& run : runs)
        if (countHoles || !run.sparse) total = SaturatingAdd(total, run.length);
    return total;
}

// Cuts runs where sectors of them are reached, counting their holes or not.
void CutRuns(RunList& runs, uint64_t sectors, bool countHoles) {
    uint64_t total = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].sparse && !countHoles) continue;
        // The first run that reaches the limit is shortened to what remains, and every later run
        // is dropped; a run shortened to 0 is dropped too. Example: runs of 100 and 50 cut at 120
        // become 100 and 20, and cut at 100 leave only the first. When the runs total less than
        // sectors, nothing changes.
        if (runs[i].length >= sectors - total) {
            runs[i].length = sectors - total;
            runs.resize(runs[i].length ? i + 1 : i);
            return;
        }
        total += runs[i].length;
    }
}

}  // namespace

// Holes count toward the length in RunListSectors and TrimRunList. MediumSectors and
// TrimToMediumSectors skip them and measure only what lies on the medium.
uint64_t RunListSectors(const RunList& runs) { return SumRuns(runs, true); }

uint64_t MediumSectors(const RunList& runs) { return SumRuns(runs, false); }

void TrimToMediumSectors(RunList& runs, uint64_t sectors) { CutRuns(runs, sectors, false); }

void TrimRunList(RunList& runs, uint64_t sectors) { CutRuns(runs, sectors, true); }

bool LocateMftRecord(const MftRunList& list, uint64_t number, MftRecordPlace& place) {
    // Fails when no list is loaded or when the number is at or past recordCount.
    if (!list.recordBytes || !list.bytesPerSector || number >= list.recordCount) return false;
    uint64_t offset = number * list.recordBytes;  // below the list's bytes, so no overflow
    // Walks the runs, subtracting each run's bytes. Example: with 1024-byte records and 512-byte
    // sectors, record 10 is at byte 10240. A first run of 16 sectors holds 8192 bytes, so the
    // record is at sector 4 of the second run, offset 0. A record that falls in a hole is not
    // located.
    for (const DataRun& run : list.runs) {
        const uint64_t bytes = run.length * list.bytesPerSector;
        if (offset < bytes) {
            if (run.sparse) return false;
            place.sector = run.start + offset / list.bytesPerSector;
            place.offset = static_cast<uint32_t>(offset % list.bytesPerSector);
            return true;
        }
        offset -= bytes;
    }
    return false;
}

void MftRecordToLba(uint64_t number, uint64_t& sector) {
    MftRecordPlace place;
    // 0 stands for "not found".
    sector = LocateMftRecord(g_MftRunList, number, place) ? place.sector : 0;
}

MftRecordReader::MftRecordReader(const NtfsVolume& volume, const MftRunList& list, uint32_t chunkBytes)
    : volume_(volume), list_(list), chunkBytes_(std::max<uint32_t>(chunkBytes, volume.bytesPerSector)) {
    uint64_t offset = 0;
    // runOffsets_ holds each run's starting byte within the $MFT, plus the total as a last entry,
    // so upper_bound finds the run that holds an offset. Example: runs of 16 and 8 sectors of 512
    // bytes give 0, 8192 and 12288.
    for (const DataRun& run : list_.runs) {
        runOffsets_.push_back(offset);
        offset += run.length * list_.bytesPerSector;
    }
    runOffsets_.push_back(offset);
}

bool MftRecordReader::Fill(uint64_t mftOffset, uint8_t* out, size_t bytes) {
    const uint32_t sectorBytes = list_.bytesPerSector;
    while (bytes) {
        // Copies whatever the cache holds and loops again; a request that crosses the cache's end
        // triggers a new load for the rest.
        if (mftOffset >= cacheStart_ && mftOffset < cacheStart_ + cacheBytes_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, cacheStart_ + cacheBytes_ - mftOffset));
            std::memcpy(out, cache_.data() + (mftOffset - cacheStart_), n);
            out += n;
            bytes -= n;
            mftOffset += n;
            continue;
        }
        auto after = std::upper_bound(runOffsets_.begin(), runOffsets_.end(), mftOffset);
        // Fails for an offset at or past the total, which includes any offset when there are no
        // runs.
        if (after == runOffsets_.begin() || after == runOffsets_.end()) return false;
        const size_t index = static_cast<size_t>(after - runOffsets_.begin()) - 1;
        const DataRun& run = list_.runs[index];
        if (run.sparse) return false;
        const uint64_t within = mftOffset - runOffsets_[index];
        const uint64_t firstSector = within / sectorBytes;
        // A load starts at the sector holding the offset and stops at chunkBytes_ or the run's
        // end, whichever comes first, so the cache never spans two runs. A record that crosses a
        // run boundary takes two loads.
        const uint64_t sectors =
            std::min<uint64_t>(run.length - firstSector, std::max<uint64_t>(chunkBytes_ / sectorBytes, 1));
        ReadSectorRange(volume_, run.start + firstSector, sectors, cache_);
        // The cache starts at the sector-aligned offset, so the next pass of the loop copies from
        // it.
        cacheStart_ = runOffsets_[index] + firstSector * sectorBytes;
        cacheBytes_ = sectors * sectorBytes;
    }
    return true;
}

bool MftRecordReader::Read(uint64_t number, uint8_t* record) {
    const uint32_t size = list_.recordBytes;
    // On failure the record is zero-filled so that no stale bytes remain. The bytes are returned
    // as stored, without fixups.
    if (number >= list_.recordCount || !Fill(number * size, record, size)) {
        std::memset(record, 0, size);
        return false;
    }
    return true;
}

uint8_t* MftRecordReader::Place(uint64_t number, uint8_t* record) {
    const uint64_t size = list_.recordBytes;
    if (number < list_.recordCount) {
        const uint64_t at = number * size;
        // When the whole record already lies in the cache, a pointer into the cache is returned
        // without copying; those bytes are replaced by the next cache load. Otherwise the record
        // is read into record, and nullptr means the read failed.
        if (at >= cacheStart_ && at - cacheStart_ + size <= cacheBytes_) return cache_.data() + (at - cacheStart_);
    }
    return Read(number, record) ? record : nullptr;
}

bool ReadRecordAt(const NtfsVolume& volume, uint64_t sector, uint32_t offsetInSector, std::vector<uint8_t>& record) {
    const uint64_t bytes = uint64_t(offsetInSector) + volume.recordBytes;
    // Enough sectors to cover offsetInSector plus one record, rounded up. Example: offset 0 with
    // 1024-byte records and 512-byte sectors reads 2 sectors.
    const uint64_t sectors = (bytes + volume.bytesPerSector - 1) / volume.bytesPerSector;
    IoBuffer raw;
    ReadSectorRange(volume, sector, sectors, raw);
    record.assign(raw.begin() + offsetInSector, raw.begin() + offsetInSector + volume.recordBytes);
    // Applies the fixups to record in place. Returns false when the FILE signature is missing or
    // the fixup check fails.
    return IsFileRecord(record) && ApplyMftFixups(record.data(), record.size());
}

bool ReadMftRecord(const NtfsVolume& volume, const MftRunList& list, uint64_t number, std::vector<uint8_t>& record) {
    record.assign(list.recordBytes, 0);
    // No $MFT loaded (a formatted or partition analysis): nothing to read along.
    if (list.recordBytes == 0 || list.runs.empty()) return false;
    // A fresh reader is made for each call, with a chunk of one record, so nothing stays cached
    // between calls.
    MftRecordReader reader(volume, list, list.recordBytes);
    return reader.Read(number, record.data()) && IsFileRecord(record) && ApplyMftFixups(record.data(), record.size());
}

bool ReadNonResidentValue(const NtfsVolume& volume, RecordBytes record, const Attribute& attribute,
                          std::vector<uint8_t>& value, size_t maxBytes) {
    NonResidentHeader header;
    // dataSize is checked against maxBytes before the value is allocated.
    if (!ReadNonResidentHeader(record, attribute, header) || header.dataSize > maxBytes) return false;
    RunList runs;
    // The result is not checked. Runs decoded before a failure are still read, and the size check
    // at the end reports any shortfall.
    DecodeDataRuns(header.runList, volume.volumeStart, volume.sectorsPerCluster, runs, volume.EndSector());
    value.assign(static_cast<size_t>(header.dataSize), 0);
    size_t done = 0;
    IoBuffer sectors;
    for (const DataRun& run : runs) {
        if (done >= value.size()) break;
        const uint64_t wanted = std::min<uint64_t>(run.length * volume.bytesPerSector, value.size() - done);
        // Holes are not read, so their bytes stay zero. For a partial run, whole sectors are read
        // but only the wanted bytes are copied.
        if (!run.sparse) {
            ReadSectorRange(volume, run.start, (wanted + volume.bytesPerSector - 1) / volume.bytesPerSector, sectors);
            std::memcpy(value.data() + done, sectors.data(), static_cast<size_t>(wanted));
        }
        done += static_cast<size_t>(wanted);
    }
    // True only when the runs covered the whole data size.
    return done >= value.size();
}

bool ReadAttributeListEntries(const NtfsVolume& volume, RecordBytes record, std::vector<AttributeListEntry>& entries) {
    Attribute list;
    if (!FindAttributeList(record, list)) return false;
    if (!list.nonResident) {
        entries = ParseAttributeList(ResidentValue(record, list));
        return true;
    }
    std::vector<uint8_t> value;
    if (!ReadNonResidentValue(volume, record, list, value)) return false;
    entries = ParseAttributeList(value);
    return true;
}

std::vector<uint32_t> ExtensionRecordsOf(const NtfsVolume& volume, RecordBytes record, uint32_t ownNumber) {
    // The own number goes in first, so list entries that name the record itself are skipped as
    // duplicates.
    std::vector<uint32_t> records{ownNumber};
    std::vector<AttributeListEntry> entries;
    if (ReadAttributeListEntries(volume, record, entries)) AppendListedRecords(entries, records);
    return records;
}

namespace {

// Finds the unnamed $DATA segment of record that starts at lowestVcn.
bool FindDataSegment(RecordBytes record, uint64_t lowestVcn, Attribute& found) {
    // A non-resident segment must start at exactly lowestVcn. A resident $DATA is accepted only as
    // the first segment.
    return WalkAttributes(record, [&](const Attribute& a) {
        if (a.type != kAttrData || a.nameLength != 0) return false;
        if (a.nonResident) {
            NonResidentHeader header;
            if (!ReadNonResidentHeader(record, a, header) || header.lowestVcn != lowestVcn) return false;
        } else if (lowestVcn != 0) {
            return false;
        }
        found = a;
        return true;
    });
}

// Gathers the unnamed $DATA stream of the base record baseNumber: the base's
// own attribute, or every segment its attribute list names, in VCN order.
// readRecord reads another record of the file (it may depend on data.runs,
// as it does while the $MFT's own list is being gathered).
void GatherDataStream(const NtfsVolume& volume, RecordBytes base, uint32_t baseNumber, const FileRecordReader& readRecord,
                      FileDataRuns& data) {
    // data is reset first. Each break below clears complete and keeps the runs gathered up to that
    // point.
    data = FileDataRuns{};
    std::vector<AttributeListEntry> entries;
    std::vector<AttributeListEntry> segments;
    if (ReadAttributeListEntries(volume, base, entries)) {
        for (const AttributeListEntry& e : entries)
            if (e.type == kAttrData && e.nameLength == 0) segments.push_back(e);
        // Segments are ordered by VCN. stable_sort keeps list order for equal VCNs, and the
        // nextVcn check then rejects a duplicate.
        std::stable_sort(
            segments.begin(), segments.end(),
            [](const AttributeListEntry& a, const AttributeListEntry& b) { return a.lowestVcn < b.lowestVcn; });
    }
    // With no attribute list, or a list that names no unnamed $DATA, the base record itself is
    // searched for the segment starting at VCN 0.
    if (segments.empty()) {
        AttributeListEntry own;
        own.type = kAttrData;
        own.recordReference = baseNumber;
        segments.push_back(own);
    }
    const uint64_t endSector = volume.EndSector();
    uint64_t nextVcn = 0;
    // Stays at its maximum, which disables the final trim, until a segment starting at VCN 0 sets
    // it.
    uint64_t allocatedSectors = UINT64_MAX;
    std::vector<uint8_t> other;
    for (const AttributeListEntry& segment : segments) {
        const uint32_t number = ReferenceRecordNumber(segment.recordReference);
        RecordBytes record = base;
        if (number != baseNumber) {
            // An extension record must read successfully and point back to the base; otherwise the
            // stream stops there, incomplete.
            if (!readRecord(number, other) || ReferenceRecordNumber(BaseRecordReference(other)) != baseNumber) {
                data.complete = false;
                break;
            }
            record = other;
        }
        Attribute a;
        // Segments must follow one another without gap or overlap, each starting at the VCN after
        // the previous segment's highest.
        if (segment.lowestVcn != nextVcn || !FindDataSegment(record, segment.lowestVcn, a)) {
            data.complete = false;
            break;
        }
        // A resident value is the whole stream. It is copied and returned at once, skipping the
        // trim at the end.
        if (!a.nonResident) {
            RecordBytes value = ResidentValue(record, a);
            data.found = true;
            data.resident = true;
            data.residentData.assign(value.begin(), value.end());
            data.dataSize = value.size();
            return;
        }
        NonResidentHeader header;
        ReadNonResidentHeader(record, a, header);
        // Only the first segment carries the stream's sizes and compression settings.
        // allocatedSectors is its allocated size rounded up to whole sectors.
        if (header.lowestVcn == 0) {
            data.found = true;
            data.dataSize = header.dataSize;
            data.compressed = (header.flags & kAttrFlagCompressed) != 0;
            data.compressionUnitShift = header.compressionUnitShift;
            allocatedSectors = (header.allocatedSize + volume.bytesPerSector - 1) / volume.bytesPerSector;
        }
        RunList runs;
        const bool clean =
            DecodeDataRuns(header.runList, volume.volumeStart, volume.sectorsPerCluster, runs, endSector);
        const uint64_t clusters = RunListSectors(runs) / volume.sectorsPerCluster;
        // Runs are appended even when decoding failed, so a partial stream ends at the last
        // decoded run.
        data.runs.insert(data.runs.end(), runs.begin(), runs.end());
        // The segment's clusters must match its VCN span. Example: VCNs 0 to 99 need runs
        // totalling 100 clusters.
        if (!clean || header.highestVcn < header.lowestVcn || clusters != header.highestVcn - header.lowestVcn + 1) {
            data.complete = false;
            break;
        }
        nextVcn = header.highestVcn + 1;
        // A file never holds more sectors on the medium than its volume has;
        // its holes may make it far larger (a virtual machine's disk).
        if (volume.volumeSectors && MediumSectors(data.runs) > volume.volumeSectors) {
            TrimToMediumSectors(data.runs, volume.volumeSectors);
            data.complete = false;
            break;
        }
    }
    // Runs beyond the allocated size, holes included, are cut off.
    if (RunListSectors(data.runs) > allocatedSectors) TrimRunList(data.runs, allocatedSectors);
}

}  // namespace

void ReadFileDataRuns(const NtfsVolume& volume, const MftRunList& list, RecordBytes record, FileDataRuns& data) {
    // The base record's own number is not in the record; records of the
    // attribute list name it, and extensions point back to it.
    uint32_t baseNumber = ReadU32(record, 0x2C);  // the record's own number (NTFS 3.1)
    std::vector<AttributeListEntry> entries;
    if (ReadAttributeListEntries(volume, record, entries)) {
        for (const AttributeListEntry& e : entries)
            if (e.type == kAttrStandardInformation) baseNumber = ReferenceRecordNumber(e.recordReference);
    }
    GatherDataStream(volume, record, baseNumber, MftFileRecordReader(volume, list), data);
}

bool ReadFileDataRuns(const NtfsVolume& volume, const ScanRecordPlaces* places, uint64_t recordSector,
                      FileDataRuns& data) {
    std::vector<uint8_t> record;
    // Returns false only when the record cannot be read. An incomplete stream still returns true,
    // with data.complete cleared.
    if (!ReadRecordAt(volume, recordSector, 0, record)) {
        data = FileDataRuns{};
        return false;
    }
    const uint32_t baseNumber = BaseRecordNumber(volume, record);
    GatherDataStream(volume, record, baseNumber, ScannedFileRecordReader(volume, places, recordSector, baseNumber),
                     data);
    return true;
}

bool LoadMftRunList(const NtfsVolume& volume, MftRunList& list) {
    // The sizes are set before the checks, so the list keeps its geometry even when loading fails.
    list.Clear();
    list.recordBytes = volume.recordBytes;
    list.bytesPerSector = volume.bytesPerSector;
    if (!volume.recordBytes || !volume.bytesPerSector || !volume.sectorsPerCluster) return false;
    std::vector<uint8_t> record;
    // The mirror is tried only when reading from the $MFT's start fails and a mirror is known.
    if (!ReadRecordAt(volume, volume.mftStart, 0, record) &&
        !(volume.mftMirrStart && ReadRecordAt(volume, volume.mftMirrStart, 0, record)))
        return false;
    FileDataRuns data;
    // Extension records of the $MFT are found through the runs gathered so far.
    GatherDataStream(
        volume, record, 0,
        [&](uint32_t number, std::vector<uint8_t>& out) {
            MftRunList partial;
            partial.runs = data.runs;
            partial.recordBytes = volume.recordBytes;
            partial.bytesPerSector = volume.bytesPerSector;
            // Converts run sectors to a record count, clamping the sectors first so that the byte
            // product cannot wrap.
            partial.recordCount = std::min<uint64_t>(RunListSectors(partial.runs), UINT64_MAX / volume.bytesPerSector) *
                                  volume.bytesPerSector / volume.recordBytes;
            return ReadMftRecord(volume, partial, number, out);
        },
        data);
    // A resident or missing $DATA gives no run list.
    if (!data.found || data.resident) return false;
    list.runs = std::move(data.runs);
    const uint64_t sectors = RunListSectors(list.runs);
    // Uses the smaller of the bytes the runs cover and the data size. Example: a data size of
    // 1,000,000 with 512-byte sectors and runs of 2000 sectors gives 1,000,000 bytes, which is 976
    // records of 1024.
    const uint64_t bytes =
        sectors > data.dataSize / volume.bytesPerSector ? data.dataSize : sectors * volume.bytesPerSector;
    // Record numbers are 32-bit everywhere in the found-item lists.
    list.recordCount = std::min<uint64_t>(bytes / volume.recordBytes, UINT32_MAX);
    // The list is filled even when the stream was incomplete; the result only reports whether it
    // was complete.
    return data.complete;
}

bool LoadMftRunList(const NtfsVolume& volume) { return LoadMftRunList(volume, g_MftRunList); }

}  // namespace velm
