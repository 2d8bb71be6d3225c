#pragma once
// Takes still pictures out of an asset's video track, in the track's encoded pixel size.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/AVURLAsset.h"
#include "platform/media/UIImage.h"

namespace platform {

class AVAssetImageGenerator {
public:
    explicit AVAssetImageGenerator(std::shared_ptr<AVURLAsset> asset) : asset_(std::move(asset)) {}

    // Rotates the picture by the track's display matrix (a clip filmed upright on a phone
    // is stored sideways with a 90-degree matrix).
    void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
    bool appliesPreferredTrackTransform() const { return appliesTransform_; }

    // The first picture at or after value/timescale seconds; nullptr and a reason in error
    // when there is none.
    std::shared_ptr<UIImage> copyCGImageAtTime(std::int64_t value, std::int32_t timescale,
                                               std::string* error) const;

private:
    std::shared_ptr<AVURLAsset> asset_;
    bool appliesTransform_ = false;
};

}  // namespace platform
