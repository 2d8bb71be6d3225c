#pragma once
// An animated image decoded from GIF data (giflib): the frames that decoded, one duration per
// frame of the source, their total and the loop count. It answers the platform's
// animated-image questions (images, duration, size) with its own values, so an image view
// plays its frames over the total duration. Other image data gives an ordinary image.
//
// Frame duration: the frame's delay (its graphics control block; 0 without one), 0.1 s when
// below 0.01999988079071045 s, at most 0.3 s. GIF data whose header or screen cannot be read,
// or that holds no frame at all, gives no image; a frame that does not decode (no colours, cut
// short, larger than the decoder takes) is left out of the frames and the total, its duration
// kept, and nothing after a cut-short frame is read. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "platform/ui/UIImage.h"

class KQGifImage : public ui::UIImage {
public:
    // imageWithData: / initWithData: an animated image for GIF data, an ordinary image for
    // PNG or JPEG data, nullptr for anything else.
    static std::shared_ptr<ui::UIImage> imageWithData(const platform::Data& data);
    static std::shared_ptr<ui::UIImage> imageWithContentsOfFile(const std::string& path);
    // The file of that name (with its extension) in the application bundle's folder; nullptr
    // when missing. The name is one file name: one with "/", NUL, or that is "", "." or ".."
    // gives nullptr (names come from messages).
    static std::shared_ptr<ui::UIImage> imageNamed(const std::string& name);

    // Pixels of frames are kept to this many (width × height, per frame and per screen).
    static constexpr std::int64_t kMaxPixels = 4 * 1024 * 1024;
    // Frames are decoded while all of them together stay within this many pixels.
    static constexpr std::int64_t kMaxTotalPixels = 32 * 1024 * 1024;

    KQGifImage(std::vector<std::shared_ptr<ui::UIImage>> frames, std::vector<double> durations,
               std::uint64_t loopCount);

    std::vector<std::shared_ptr<ui::UIImage>> images() const override { return frames_; }
    double duration() const override { return totalDuration_; }
    // The first frame's size; zero when no frame decoded.
    ui::CGSize size() const override;

    double totalDuration() const { return totalDuration_; }
    std::uint64_t loopCount() const { return loopCount_; }
    const std::vector<double>& frameDurations() const { return frameDurations_; }
    // frameDurationWithIndex: that frame's duration; nullopt for an index at or past the
    // source's frame count.
    std::optional<double> frameDurationWithIndex(std::size_t index) const;

    // The duration a frame of this delay plays for.
    static double durationForDelay(double delaySeconds);

private:
    std::vector<std::shared_ptr<ui::UIImage>> frames_;
    std::vector<double> frameDurations_;
    double totalDuration_ = 0;
    std::uint64_t loopCount_ = 0;
};
