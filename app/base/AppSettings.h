#pragma once
// The app's configuration, read from a property list outside the program's resources: the
// app server's root, the build's store id, the request-signing permutation and cut shared
// with the app server, the messaging application key, and the outside services' keys. The
// values are never logged.
//
// The file: the one set with setFilePath(), else env TESSAVO_APP_SETTINGS, else
// "<home>/Library/AppSettings.plist". It is read on first use and again after setFilePath().
// Thread-safe.
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"

class AppSettings {
public:
    static constexpr const char* kEnvironmentVariable = "TESSAVO_APP_SETTINGS";

    static std::string filePath();
    // "" goes back to the default; the next current() reads the file again.
    static void setFilePath(const std::string& path);
    // The settings in force; empty settings when the file is missing or unreadable.
    static std::shared_ptr<const AppSettings> current();

    explicit AppSettings(platform::Value values);

    // "appServerRoot": an absolute address ending in "/", https, or http only to a loopback
    // host. Empty when missing or not such an address.
    const std::string& serverRoot() const { return serverRoot_; }
    // "storeId": the build's store id as text (a number in the file is taken as its text).
    const std::string& storeId() const { return storeId_; }
    // "signingPermutation": ten distinct digits; character i of the rearranged time is the
    // time's character permutation[i]. "signingCut": the characters cut from the end of the
    // reversed text. Both present and well formed, or signingConfigured() is false.
    bool signingConfigured() const { return signingConfigured_; }
    const std::string& signingPermutation() const { return permutation_; }
    int signingCut() const { return cut_; }
    // Any other text entry ("messagingAppKey", service keys); nullopt when missing.
    std::optional<std::string> text(const std::string& key) const;
    // A dictionary entry ("messagingServer"); nullopt when missing or not a dictionary.
    std::optional<platform::Value> dictionary(const std::string& key) const;

    // Whether `root` is usable as the server root (see serverRoot()).
    static bool isAcceptableServerRoot(const std::string& root);

private:
    platform::Value values_;
    std::string serverRoot_;
    std::string storeId_;
    std::string permutation_;
    int cut_ = 0;
    bool signingConfigured_ = false;
};
