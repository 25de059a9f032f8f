#include "gui/source_choice.h"

#include <QString>
#include <algorithm>

namespace velm {

SourcePanes* g_SourcePage = nullptr;
std::atomic<int> g_SourcePartitionIndex{-1};
std::atomic<int> g_SourceDiskNumber{0};
std::u16string g_SourceDiskModel;
double g_VolumeTotalBytes = 0;
double g_VolumeUsedBytes = 0;
double g_VolumeFreeBytes = 0;

uint64_t ParseUnsigned(const std::u16string& s) {
    uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') break;
        v = v * 10 + static_cast<uint64_t>(c - u'0');
        if (v > (1ull << 60)) break;
    }
    return v;
}

bool IsDiskItemText(const std::u16string& text) {
    if (text.size() < 5) return false;
    if (QString::fromStdU16String(text.substr(0, 4)).compare(QStringLiteral("Disk"), Qt::CaseInsensitive) != 0)
        return false;
    for (size_t i = 4; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return false;
    return text.size() <= 6;
}

int DiskNumberOfText(const std::u16string& text) {
    if (text.size() <= 4) return 0;
    return static_cast<int>(std::min<uint64_t>(ParseUnsigned(text.substr(4)), 1000000));
}

}  // namespace velm
