#pragma once
// The devices a mapped device (device mapper, md) is made of, as sysfs
// lists them under slaves/. Each is taken whole: the table of which parts
// of a member it maps is not read.
#include <cstdint>
#include <vector>

namespace velm {

std::vector<uint64_t> MemberDevices(uint64_t device);

}  // namespace velm
