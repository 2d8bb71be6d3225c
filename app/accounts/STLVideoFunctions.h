#pragma once
// The background video's settings: the property list "C415F3F13BBD50B1-info.plist" in the main
// bundle with "Url" (the video's resource name), "Type" (its extension) and "Mode Loop".
// Each call reads the file again. Any thread.
#include <optional>
#include <string>

#include "platform/Value.h"

class STLVideoFunctions {
public:
    static constexpr const char* kSettingsName = "C415F3F13BBD50B1-info";
    static constexpr const char* kSettingsType = "plist";

    // The settings dictionary; nullopt when the file is missing or not a dictionary.
    static std::optional<platform::Value> getUrlInfo();
    static std::string getVideoUrl();
    static std::string getVideoType();
    // NO when the key or the file is missing.
    static bool getLoopMode();
};
