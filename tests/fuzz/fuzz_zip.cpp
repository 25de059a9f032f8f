// Feeds arbitrary bytes to the ZIP member lister as a whole archive and turns
// every entry it lists into the preview's row texts.
#include <cstddef>
#include <cstdint>

#include "engine/formats/zip_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velm::CZipFile zip;
    zip.ReadCentralDirectory(data, size);
    for (int i = 0; i < zip.GetEntryCount(); ++i) {
        const velm::ZipCentralEntry* entry = zip.GetEntry(i);
        if (!entry || entry->name.size() > entry->nameLength || entry->extra.size() != entry->extraLength ||
            entry->comment.size() > entry->commentLength)
            __builtin_trap();
        velm::ZipMemberTexts texts = velm::ZipMemberTextsOf(*entry);
        (void)texts;
    }
    return 0;
}
