/*
 * Makes a new error for each call from a code and a string-table key, looked up at that moment.
 */
#include "chatkit/device/KQDeviceError.h"

#include "platform/foundation/Bundle.h"

std::shared_ptr<platform::Error> kqDeviceError(std::int64_t code, const std::string& key) {
    auto error = std::make_shared<platform::Error>();
    error->domain = platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
    error->code = code;
    return error;
}
