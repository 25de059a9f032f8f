#pragma once
// What a FUSE file system reads. Its mount-table source is only the name it
// was mounted with (cut at a comma, stale once renamed); it is followed only
// where it still leads to a file that the mount's own server holds open
// (the processes with a /dev/fuse descriptor of that mount's connection).
// A source that is no local path (a remote share) reads nothing here.
#include <string>

#include "platform/layers/mount.h"

namespace velm {

struct FuseSource {
    enum class Kind { Remote, Local, Unfollowed };
    Kind kind = Kind::Remote;
    // Local: a path that leads to the very file the server holds (its
    // descriptor's link in /proc, which a rename does not change).
    std::string path;
    std::string why;  // Unfollowed: why not, in words for the user
};

FuseSource FollowFuseSource(const MountEntry& mount);

}  // namespace velm
