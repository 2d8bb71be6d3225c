#pragma once
// Every failure the messaging client reports: a code and a description text. Codes of 1000
// and above are the client's own (KQErrorType.h); lower codes are server or platform codes
// passed through.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Mutex.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "platform/Error.h"

class KQError {
public:
    KQError(std::int64_t code, std::string description);

    static std::shared_ptr<KQError> errorWithCode(std::int64_t code, std::string description);
    // The platform error's code and its full description.
    static std::shared_ptr<KQError> errorWithNSError(const platform::Error& error);
    // A client code whose description is the SDK bundle's "KQInternationalization" text for
    // `key` (the key itself when the table has no entry for it).
    static std::shared_ptr<KQError> errorWithCodeAndKey(std::int64_t code, const std::string& key);

    // The localized text for a description key, as errorWithCodeAndKey looks it up.
    static std::string localizedDescriptionForKey(const std::string& key);

    std::int64_t errorCode() const;
    void setErrorCode(std::int64_t code);
    // Copies in both directions: the error never shares its text with a caller.
    std::string description() const;
    void setDescription(std::string description);

private:
    mutable platform::Mutex mutex_;
    std::int64_t errorCode_ GUARDED_BY(mutex_);
    std::string description_ GUARDED_BY(mutex_);
};
