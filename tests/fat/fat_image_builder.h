#pragma once
// Directory entries and FAT values written by hand, for the cases that real
// tools never make (damaged FATs, names across chosen boundaries).
#include <cstdint>
#include <string>
#include <vector>

namespace velm::test {

// A 32-byte short entry; name11 is the space-padded 8.3 name ("README  TXT").
std::string ShortEntry(const std::string& name11, uint8_t attributes, uint32_t firstCluster, uint32_t size = 0,
                       uint16_t writeDate = 0, uint16_t writeTime = 0);
// The long-name entries of name in directory order (last part first), each
// carrying the checksum of the short name name11 (the 11 name bytes as the
// entry held them before any delete) as the format computes it.
// deleted: every order byte becomes 0xE5.
std::vector<std::string> LongNameEntries(const std::u16string& name, const std::string& name11, bool deleted = false);
// That checksum, computed here by the format's rule.
uint8_t LongNameChecksum(const std::string& name11);
// FAT16 / FAT32 / FAT12 entry writes into a FAT image held in memory.
void PutFat16(std::string& fat, uint32_t cluster, uint16_t value);
void PutFat32(std::string& fat, uint32_t cluster, uint32_t value);
void PutFat12(std::string& fat, uint32_t cluster, uint16_t value);

}  // namespace velm::test
