/*
 * Reads \pict groups into RtfPicture values and works out their shown size. StartPicture turns the
 * group into a picture destination, Word hands format and size words to it, and PictureHex turns
 * the hex text into bytes. When that group closes, Step calls CommitPicture, which puts the object
 * replacement character in the text as a run pointing at the picture.
 */
#include <algorithm>
#include <limits>

#include "engine/formats/rtf_reader_parts.h"

namespace velm {
namespace rtf_reading {

void Reader::PictureHex() {
    // Pairs hex digits into bytes, passing over other characters such as spaces; a lone digit
    // waits in halfByte_ across control words, so "4a 7" then "f" gives 0x4A and 0x7F. A brace or
    // backslash returns to Step.
    while (pos_ < in_.size()) {
        const char c = in_[pos_];
        const int value = HexValue(c);
        if (value >= 0) {
            if (halfByte_ < 0) {
                halfByte_ = value;
            } else {
                picture_.data.push_back(static_cast<char>(halfByte_ << 4 | value));
                halfByte_ = -1;
            }
        } else if (c == '{' || c == '}' || c == '\\') {
            return;
        }
        ++pos_;
    }
}

void Reader::StartPicture() {
    Group& g = Current();
    // Outside text or past the picture limit the whole group is skipped. pictureDepth_ records
    // this group so only its own closing brace commits.
    if (g.destination != Destination::Text || doc_.pictures.size() >= kMaxRtfPictures) {
        g.destination = Destination::Skip;
        return;
    }
    g.destination = Destination::Picture;
    picture_ = RtfPicture{};
    halfByte_ = -1;
    pictureDepth_ = groups_.size();
}

void Reader::PictureSize(PictureSizeWord word, int64_t param) {
    const int32_t size = Clamped(param, 0, std::numeric_limits<int32_t>::max());
    switch (word) {
        case PicW: picture_.width = size; return;
        case PicH: picture_.height = size; return;
        case PicWGoal: picture_.goalWidth = size; return;
        case PicHGoal: picture_.goalHeight = size; return;
        case PicScaleX: picture_.scaleX = size; return;
        case PicScaleY: picture_.scaleY = size; return;
    }
}

void Reader::CommitPicture() {
    pictureDepth_ = 0;
    // Called after the group is popped, so InText and hidden look at the group around the picture.
    if (!InText() || Current().chars.hidden || ended_) return;
    const uint32_t index = static_cast<uint32_t>(doc_.pictures.size());
    // The run's picture index equals the picture's position, since it is pushed right after; if
    // Append refuses, the picture is dropped.
    if (!Append(std::u16string_view(u"\uFFFC", 1), index)) return;
    doc_.pictures.push_back(std::move(picture_));
    picture_ = RtfPicture{};
}

// The size a picture is shown at along one side, in twips.
int32_t ShownTwips(int32_t goal, int32_t natural, bool metafile, int32_t scale) {
    // \picw of a bitmap counts pixels (15 twips), of a metafile 1/100 mm.
    const int64_t base = goal > 0 ? goal : metafile ? int64_t(natural) * 1440 / 2540 : int64_t(natural) * 15;
    // The scale is a percentage clamped to 1 to 10000. Example: a metafile \picw of 2540 gives
    // 1440 twips; a bitmap 100 pixels wide at scale 50 gives 750. The result is clamped to 0 to
    // kMaxRtfPictureTwips.
    return static_cast<int32_t>(std::clamp<int64_t>(base * std::clamp(scale, 1, 10000) / 100, 0, kMaxRtfPictureTwips));
}
// Decides which unit ShownTwips reads a picture's natural size in.
bool IsMetafile(RtfPictureFormat f) {
    return f == RtfPictureFormat::Emf || f == RtfPictureFormat::Wmf || f == RtfPictureFormat::MacPict;
}

}  // namespace rtf_reading

int32_t RtfPicture::ShownWidth() const {
    return rtf_reading::ShownTwips(goalWidth, width, rtf_reading::IsMetafile(format), scaleX);
}
int32_t RtfPicture::ShownHeight() const {
    return rtf_reading::ShownTwips(goalHeight, height, rtf_reading::IsMetafile(format), scaleY);
}

}  // namespace velm
