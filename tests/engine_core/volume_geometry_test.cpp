#include "engine/volume_geometry.h"

#include <gtest/gtest.h>

namespace velm {
namespace {
TEST(VolumeGeometry, Placeholder) { SUCCEED(); }
}  // namespace
}  // namespace velm
