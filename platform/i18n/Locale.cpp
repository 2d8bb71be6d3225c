/*
 * Holds one process-wide locale override behind a mutex and falls back to the environment when it
 * is unset. ScopedLocale swaps the override for a while, and the change is seen by all threads.
 */
#include "platform/i18n/Locale.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

struct LocaleSetting {
    std::mutex mutex;
    std::optional<std::string> identifier;
};

LocaleSetting& setting() {
    static NeverDestroyed<LocaleSetting> s;  // read by threads at exit
    return *s;
}

}  // namespace

Locale::Locale(std::string identifier) : identifier_(std::move(identifier)) {}

std::string Locale::defaultIdentifier() {
    const char* lang = std::getenv("LANG");
    std::string id = lang ? lang : "";
    // Cuts off the encoding or modifier: "de_DE@euro" becomes "de_DE".
    if (auto cut = id.find_first_of(".@"); cut != std::string::npos) id.resize(cut);
    if (id.empty() || id == "C" || id == "POSIX") return "zh_CN";
    return id;
}

Locale Locale::current() {
    auto& s = setting();
    {
        std::lock_guard lock(s.mutex);
        // The identifier is copied while the lock is held, as another thread may replace it right
        // after.
        if (s.identifier) return Locale(*s.identifier);
    }
    return Locale(defaultIdentifier());
}

void Locale::setCurrent(std::optional<std::string> identifier) {
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    s.identifier = std::move(identifier);
}

ScopedLocale::ScopedLocale(std::string identifier) {
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    // Reads the old setting and stores the new one under one lock, so no change can slip in
    // between.
    previous_ = std::exchange(s.identifier, std::move(identifier));
}

// Nested guards must end in reverse order, or an older setting comes back too late.
ScopedLocale::~ScopedLocale() { Locale::setCurrent(std::move(previous_)); }

}  // namespace platform
