#pragma once
// Making pictures smaller before they are written or sent: the fit rule for a box, resizing
// by a factor, and saving as JPEG with an area cap.
#include <memory>
#include <string>

#include "platform/media/UIImage.h"

namespace UIImageData {

// The factor that fits an image into a box: 1 when it already fits (never enlarged), else
// the smaller of box height / height and box width / width, in single precision.
double _calculateInSampleSize(platform::CGSize box, platform::CGSize imageSize);
double _calculateInSampleSize(platform::CGSize box, const std::shared_ptr<platform::UIImage>& image);

// The image resized to factor times its size, aspect ratio kept, trimmed to fit.
std::shared_ptr<platform::UIImage> optimizeImageForJPEG(const std::shared_ptr<platform::UIImage>& image,
                                                        double compressionQuality);
// Fitted into 960 x 720.
std::shared_ptr<platform::UIImage> optimizeImageForJPEG(const std::shared_ptr<platform::UIImage>& image);

// Saves as JPEG: the factor f is the quality (0 counts as 1), lowered so the picture stays
// within 3840 x 3840 points of area; the picture is scaled by f and encoded at quality f / 2.
// The file is replaced (an empty one when there is no picture). Returns the path.
std::string saveImage(const std::shared_ptr<platform::UIImage>& image, const std::string& path,
                      double compressionQuality);
// Quality 0.6 when optimising, else 1.0.
std::string saveImage(const std::shared_ptr<platform::UIImage>& image, const std::string& path, bool optimize);
// Saves (optimised) under the image cache directory and returns that path.
std::string saveImageToDisk(const std::shared_ptr<platform::UIImage>& image, const std::string& savedFileName);

// Caches/appdata/imageCache, made sure to exist.
std::string cacheDirectory();
// Makes sure a folder stands at the path (anything else there is removed first).
void createDir(const std::string& path);

}  // namespace UIImageData
