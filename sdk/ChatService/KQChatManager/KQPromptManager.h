#pragma once
// The prompt table: texts the chat manager hands to its delegates by key. Its working copy is
// Library/Prompt.plist, copied once from the client bundle's "Prompt.plist"; once the working
// copy exists the bundle's table is not read again.
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/foundation/Bundle.h"

class KQPromptManager {
public:
    static std::shared_ptr<KQPromptManager> shareManager();
    // The shared manager's text for the key; nullopt when the key or the table is missing.
    static std::optional<std::string> promptOfKey(const std::string& key);

    // A table read afresh from the current home (the shared one is made with this once).
    KQPromptManager();

    std::optional<std::string> prompt(const std::string& key) const;
    std::shared_ptr<platform::Bundle> sdkBundle() const { return sdkBundle_; }
    const platform::Value& promptDic() const { return promptDic_; }
    // Library/Prompt.plist of the current home.
    static std::string workingCopyPath();

private:
    std::shared_ptr<platform::Bundle> sdkBundle_;
    platform::Value promptDic_ = platform::Value::object();
};
