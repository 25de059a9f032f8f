#pragma once
// The private folder of a fuzz target's files, in memory where it can be,
// removed with them when the fuzzer ends (its name outlives every
// destructor, so the exit handler may still use it). A run that cannot make
// it stops at once.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace velm::fuzz {

inline const std::string& FuzzFolder() {
    static char made[] = "/dev/shm/velm-fuzz-XXXXXX";
    static const std::string folder = [] {
        if (::access("/dev/shm", W_OK) != 0) std::memcpy(made, "/tmp/velm-fuzz-XXXXXX", sizeof "/tmp/velm-fuzz-XXXXXX");
        if (!::mkdtemp(made)) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(made, ignored);
        });
        return std::string(made);
    }();
    return folder;
}

}  // namespace velm::fuzz
