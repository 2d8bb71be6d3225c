#pragma once
// Locale identifiers ("zh_CN", "en_US") and the device's current locale setting.
#include <optional>
#include <string>

namespace platform {

class Locale {
public:
    explicit Locale(std::string identifier);

    const std::string& identifier() const { return identifier_; }

    // The device's locale: the one set with setCurrent, else defaultIdentifier().
    static Locale current();
    // Overrides the device's locale; nullopt returns to the default.
    static void setCurrent(std::optional<std::string> identifier);
    // From the environment's LANG ("en_US.UTF-8" gives "en_US"); "zh_CN" when LANG is unset,
    // empty, "C" or "POSIX".
    static std::string defaultIdentifier();

    friend bool operator==(const Locale&, const Locale&) = default;

private:
    std::string identifier_;
};

// Sets the current locale for the life of the guard and restores the previous setting.
class ScopedLocale {
public:
    explicit ScopedLocale(std::string identifier);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace platform
