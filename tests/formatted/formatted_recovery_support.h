#pragma once
// What the formatted and partition recovery tests share: the program state
// one analysis starts from and ends in, the save of a whole NTFS volume
// checked file by file, the fixture whose folder the saves write into, and
// the little-endian fields of the tools' images.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/found/found_lists.h"
#include "engine/scan/headless_analysis_host.h"
#include "platform/scripted_bridge.h"
#include "tests/formatted/found_tree.h"
#include "tests/support/fixtures.h"

namespace velm::test::formatted {

// The program state one analysis starts from, and its end.
class Analysis {
public:
    Analysis(const std::string& image, uint64_t start, uint64_t end, const std::u16string& fileSystem);
    ~Analysis();
    // What the analysis page does before a volume's worker starts.
    bool SelectVolume();
    static void CopySelection();
    HeadlessAnalysisHost& Run(ScanWorker worker);
    ScriptedBridge& bridge() { return bridge_; }

private:
    test::ScopedImageSource source_;
    ScriptedBridge bridge_;
    ScopedBridge useBridge_;
    std::unique_ptr<HeadlessAnalysisHost> host_;
};

// NTFS volume `volume` ticked at its root and saved into a fresh folder: the
// save says it completed and writes the expected files (by path), byte for
// byte, and no other but the volume's own ($MFT, ...); every file of the
// lists lies in a folder of the result tree.
void ExpectNtfsVolumeSaves(Analysis& a, int16_t volume, const std::map<std::string, std::string>& expected);

// The fixture of the cases: a fresh folder for the files they save.
class FormattedRecovery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {}
    test::TempDir out_;
    bool SavedNtfsEquals(const FileRecord* f, const std::string& expected) {
        return test::SavedNtfsEquals(f, expected, out_.path());
    }
    bool SavedFatEquals(const FileRecord* f, const std::string& expected) {
        return test::SavedFatEquals(f, expected, out_.path());
    }
};

// Whether the NTFS volumes can be made here (they are filled through ntfs-3g).
bool NtfsAvailable();

// Little-endian fields of an image's bytes, and a value's eight bytes.
uint32_t Le16At(const std::string& b, size_t at);
uint32_t Le32At(const std::string& b, size_t at);
std::string Le64Bytes(uint64_t value);

}  // namespace velm::test::formatted
