#pragma once
// Writing a media file again as MPEG-4 (the phone's export session), over FFmpeg. The export
// copies the audio and video streams into an MP4 container with the index at the front
// (optimised for network use); a stream MP4 cannot carry fails the export. It runs on a
// global queue; the completion runs there too, once, after the status is final.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class AVAssetExportSessionStatus { Unknown, Exporting, Completed, Failed, Cancelled };

inline constexpr const char* AVAssetExportPresetHighestQuality = "AVAssetExportPresetHighestQuality";
inline constexpr const char* AVFileTypeMPEG4 = "public.mpeg-4";

class AVURLAsset;

class AVAssetExportSession : public std::enable_shared_from_this<AVAssetExportSession> {
public:
    // The presets this stand-in offers for the asset: the highest quality for any asset with
    // an audio or video stream, none otherwise.
    static std::vector<std::string> exportPresetsCompatibleWithAsset(const AVURLAsset& asset);
    static std::shared_ptr<AVAssetExportSession> exportSessionWithAsset(std::shared_ptr<AVURLAsset> asset,
                                                                        std::string presetName);

    const std::string& outputPath() const { return outputPath_; }
    void setOutputPath(std::string path) { outputPath_ = std::move(path); }
    void setShouldOptimizeForNetworkUse(bool v) { optimizeForNetwork_ = v; }
    void setOutputFileType(std::string type) { fileType_ = std::move(type); }
    AVAssetExportSessionStatus status() const { return status_.load(); }
    const std::string& errorText() const { return error_; }

    // An output file that already exists fails the export; nothing is overwritten.
    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);

    AVAssetExportSession(std::shared_ptr<AVURLAsset> asset, std::string preset)
        : asset_(std::move(asset)), preset_(std::move(preset)) {}

private:
    bool run();

    std::shared_ptr<AVURLAsset> asset_;
    std::string preset_, outputPath_, fileType_ = AVFileTypeMPEG4, error_;
    bool optimizeForNetwork_ = false;
    std::atomic<AVAssetExportSessionStatus> status_{AVAssetExportSessionStatus::Unknown};
};

}  // namespace platform
