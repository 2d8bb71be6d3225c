/*
 * Loads a table of texts from a property list and looks them up by key. The constructor seeds the
 * working copy from the bundle if there is none, then reads the table from that copy; lookups
 * after that touch only memory.
 */
#include "ChatService/KQChatManager/KQPromptManager.h"

#include <filesystem>
#include <system_error>

#include "Utility/utils/KQSDKBundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"
#include "platform/NeverDestroyed.h"

std::shared_ptr<KQPromptManager> KQPromptManager::shareManager() {
    static platform::NeverDestroyed<std::shared_ptr<KQPromptManager>> shared(
        std::make_shared<KQPromptManager>());  // queued work may still use it at exit
    return *shared;
}

std::optional<std::string> KQPromptManager::promptOfKey(const std::string& key) {
    return shareManager()->prompt(key);
}

std::string KQPromptManager::workingCopyPath() {
    return platform::Home::libraryPath() + "/Prompt.plist";
}

KQPromptManager::KQPromptManager() : sdkBundle_(kq_sdkBundle()) {
    namespace fs = std::filesystem;
    const std::string path = workingCopyPath();
    std::error_code ec;
    if (!fs::exists(path, ec) && sdkBundle_) {
        // A failed copy leaves no table; nothing else to do about it.
        if (auto source = sdkBundle_->pathForResource("Prompt", "plist")) {
            fs::create_directories(fs::path(path).parent_path(), ec);
            if (auto data = platform::readFileData(*source)) platform::writeFileAtomically(path, *data, 0644);
        }
    }
    // Anything but a dictionary is dropped and promptDic_ stays the empty object, so every lookup
    // gives nullopt.
    if (auto table = platform::PropertyList::readFile(path); table && table->is_object())
        promptDic_ = std::move(*table);
}

std::optional<std::string> KQPromptManager::prompt(const std::string& key) const {
    auto it = promptDic_.find(key);
    // A value of another type, such as a number, counts as missing; the conversion below is
    // reached only for a string.
    if (it == promptDic_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
