#pragma once
// Volumes for the formatted and partition recovery tests, made by the real
// tools and cached: an NTFS volume filled through ntfs-3g and formatted
// again with mkntfs -Q, FAT16 and FAT32 volumes filled with mtools and
// formatted again with mkfs.fat, a disk with FAT16, FAT32 and NTFS partitions
// whose table was zeroed, and an NTFS volume that holds an NTFS volume image
// as one of its files.
#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// One item put on a volume: its path from the root ('/' between names) and,
// for a file, its size; a file's bytes are ContentOf(path, size).
struct PlacedItem {
    std::string path;
    bool folder = false;
    uint64_t size = 0;
};
std::string ContentOf(const std::string& path, uint64_t size);

struct FormattedVolume {
    std::string before;  // the filled volume
    std::string after;   // the same, formatted again
    std::vector<PlacedItem> items;
};

// A 32 MiB NTFS volume, 512-byte sectors, 4 KiB clusters.
FormattedVolume FormattedNtfs();
// FAT16 (64 MiB, 2 KiB clusters) or FAT32 (160 MiB, 2 KiB clusters).
FormattedVolume FormattedFat(bool fat32);

// A FAT32 (64 MiB) or FAT16 (16 MiB) volume of 512-byte clusters whose
// folders are larger than one cluster, filled by mcopy one file at a time
// and formatted again with mkfs.fat: Photos with 20 pictures (its second
// cluster comes after the data of the first 14), Docs with 16 files and
// Deep, and Deep with 10 long-named files, written between Docs' 13th and
// 14th file (so that Deep begins before Docs' second cluster and ends after
// its own second cluster).
FormattedVolume FormattedFatFolders(bool fat32);
// Two folders that grew side by side: a FAT32 (64 MiB) or FAT16 (16 MiB)
// volume of 512-byte clusters, Alpha and Beta given 30 long-named files each
// by mcopy, one file to each in turn, and formatted again with mkfs.fat. Each
// folder's clusters lie between the other's, and each name that a cluster
// cannot hold whole goes on in the folder's next cluster.
FormattedVolume FormattedFatGrownTogether(bool fat32);
// A camera's card in small: a 64 MiB FAT32 volume of 512-byte clusters with
// 120 pictures in DCIM/100CANON, copied by one mcopy and formatted again
// with mkfs.fat (the first cluster of 100CANON holds 14 of them). With
// shortTails, every picture's last cluster holds 11 bytes, in some of them
// bytes that a short name may hold: the tail of a picture between the
// folder's clusters has the shape of a directory entry but for its date.
FormattedVolume FormattedFatCamera(bool shortTails = false);

// A 16 MiB FAT16 volume filled by mtools with 8.3 names in every case:
// all lower case, lower-case base or extension alone (mtools stores them in
// capitals with the case flags of byte 0x0C and no long name), all capitals,
// a mixed-case name (a long name) and a name without extension, in the
// folder "sub"; in the root top.txt and the deleted gone.txt. Formatted again
// with mkfs.fat.
FormattedVolume CaseFlaggedFat();

// A disk whose partitions were made by sfdisk; the table is zeroed.
struct PartitionedDisk {
    std::string image;
    struct Part {
        std::string type;  // "FAT16", "FAT32", "NTFS"
        uint64_t start = 0;
        uint64_t sectors = 0;
    };
    std::vector<Part> parts;
    std::vector<PlacedItem> items;  // on every partition
};
PartitionedDisk DiskWithZeroedTable();

// A disk made by sfdisk with an NTFS (files in folders and in its root), a
// FAT16 (files in its root only, no folder at all) and a FAT32 partition
// (files in its root and in folders), in that order; the table is zeroed
// afterwards. parts holds each partition's first sector and size as sfdisk
// reported them before the table was zeroed, and the items put on it.
struct ThreeFileSystemDisk {
    std::string image;
    struct Part : PartitionedDisk::Part {
        std::vector<PlacedItem> items;
    };
    std::vector<Part> parts;
    const Part& Of(const std::string& type) const;
};
ThreeFileSystemDisk DiskWithThreeFileSystems();

// A disk made by sfdisk with two NTFS partitions one after the other, each
// made by mkntfs and filled through ntfs-3g with its own tree (files in
// folders, in a folder of a folder and in the root), of different sizes; the
// table is zeroed afterwards. parts as in ThreeFileSystemDisk.
struct TwoNtfsDisk {
    std::string image;
    std::vector<ThreeFileSystemDisk::Part> parts;
};
TwoNtfsDisk DiskWithTwoNtfsVolumes();

// A disk without a partition table holding one FAT16 volume (sfdisk's
// partition 1, at start) with folders, whose boot sector was zeroed: its FATs,
// root and clusters are intact. fat1, fat2, sectorsPerFat and rootSector are
// the absolute places its boot sector gave before it was zeroed.
struct BootlessFat16 {
    std::string image;
    uint64_t start = 0, sectors = 0;
    uint32_t fat1 = 0, fat2 = 0, sectorsPerFat = 0, rootSector = 0, clusterZero = 0, sectorsPerCluster = 0;
    std::vector<PlacedItem> items;
};
BootlessFat16 Fat16WithoutBootSector();

// An NTFS volume (outer) holding "inner.img", an NTFS volume image, as a
// file; both filled with their own trees.
struct NestedNtfs {
    std::string image;
    std::vector<PlacedItem> outerItems;
    std::vector<PlacedItem> innerItems;
};
NestedNtfs NtfsWithNestedImage();

// An 8 MiB NTFS volume (512-byte sectors, 4 KiB clusters) with folders and 30
// files written through ntfs-3g (`sound`), and copies whose $MFT is damaged,
// the files' bytes where they were (icat on `sound` reads them):
// movedMftRun: record 0 is intact, but the first run of its $DATA points at
// free clusters that hold zeros (the rest of the $MFT stays where it was);
// lostMftRecord: record 0 zeroed in the $MFT and in the $MFTMirr, the boot
// sector sound; lostMftRecordAndBoot: that, and the first boot sector zeroed
// too (its backup in the volume's last sector stands).
struct DamagedMftVolume {
    std::string sound, movedMftRun, lostMftRecord, lostMftRecordAndBoot;
    uint64_t sectors = 0;
    std::vector<PlacedItem> items;
};
DamagedMftVolume NtfsWithDamagedMft();

// A disk whose first sectors are hostile: boot sectors each followed by the
// directory cluster they place at their cluster 2 (each pair a file system of
// its own), directory clusters whose numbers grow with their sectors (fitting
// no file system), thousands of copies of the real volume's boot sector; then
// the real FAT16 volume (mkfs.fat, mtools) holding ALPHA/BETA/B.BIN.
struct HostileFatDisk {
    std::string image;
    uint64_t pairsStart = 64, pairs = 2048;
    uint64_t stairsStart = 0, stairs = 4096;
    uint64_t copiesStart = 0, copies = 8192;
    uint64_t volumeStart = 0;
    uint64_t fileSize = 5000;  // of ALPHA/BETA/B.BIN
};
HostileFatDisk MakeHostileFatDisk();

}  // namespace velm::test
