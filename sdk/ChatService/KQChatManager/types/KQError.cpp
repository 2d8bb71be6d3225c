/*
 * Carries an error code with its text, made from plain values, a platform error or a localization
 * key. The accessors lock mutex_ for one field at a time, and description returns a copy that a
 * later setDescription cannot change.
 */
#include "ChatService/KQChatManager/types/KQError.h"

#include <utility>

#include "Utility/utils/KQSDKBundle.h"

KQError::KQError(std::int64_t code, std::string description)
    : errorCode_(code), description_(std::move(description)) {}

std::shared_ptr<KQError> KQError::errorWithCode(std::int64_t code, std::string description) {
    return std::make_shared<KQError>(code, std::move(description));
}

std::shared_ptr<KQError> KQError::errorWithNSError(const platform::Error& error) {
    // Takes over the code and the description, nothing else of the platform error.
    return std::make_shared<KQError>(error.code, error.description);
}

std::shared_ptr<KQError> KQError::errorWithCodeAndKey(std::int64_t code, const std::string& key) {
    return std::make_shared<KQError>(code, localizedDescriptionForKey(key));
}

std::string KQError::localizedDescriptionForKey(const std::string& key) {
    const auto bundle = kq_sdkBundle();
    // Without the SDK bundle the key itself serves as the text, so the error still says something.
    if (!bundle) return key;
    return bundle->localizedStringForKey(key, "", "KQInternationalization");
}

std::int64_t KQError::errorCode() const {
    platform::MutexLock lock(mutex_);
    return errorCode_;
}

void KQError::setErrorCode(std::int64_t code) {
    platform::MutexLock lock(mutex_);
    errorCode_ = code;
}

std::string KQError::description() const {
    platform::MutexLock lock(mutex_);
    return description_;
}

void KQError::setDescription(std::string description) {
    platform::MutexLock lock(mutex_);
    description_ = std::move(description);
}
