#pragma once
// The platform corner of the app server: the store's app settings (the captions of the platform
// tab's entries), the system announcement with its pictures, the company page's article
// categories and each category's page, and the launch advertisement. Pictures are served under
// "data/upload/shop/common/", article pages under "wap/article/<category id>.html". Starts with
// a store's usual content (two drawn banners and three categories); tests replace it.
// Thread-safe.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace peers::appserver {

class PlatformRoutes {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    PlatformRoutes();

    // The reply of an entry point's "act"/"op", or nullopt when it is none of these; `root`
    // ("http://host:port/") is the server's as the request reached it.
    std::optional<platform::Value> answer(const std::string& root, const std::string& path, const std::string& act,
                                          const std::string& op, const Pairs& query);
    // A picture's bytes; nullopt for a name that was not put.
    std::optional<std::string> picture(const std::string& name);
    // The article page of a category ("<id>.html"); nullopt for an unknown one.
    std::optional<std::string> articlePage(const std::string& file);

    // Test set-up (PUT /peer/platform-picture/<name>): letters, digits, "_", "-", "." only.
    bool putPicture(const std::string& name, std::string bytes);
    // Test set-up (PUT /peer/platform-state), each key optional:
    //   "appSetting": the "datas" of get_app_setting, or null (answers "fail");
    //   "notice": the "datas" of get_system_notice (a relative "pic_url" is answered under the
    //     server's root), or null (answers "fail");
    //   "categories": the "datas" array of get_platform_name, or null (answers "fail");
    //   "articles": {"<ac_id>": "<url>" | null}: the page address a category's index answers
    //     (null: "fail"); a category without an entry answers "wap/article/<ac_id>.html";
    //   "launch": the "datas" of get_launch_screen, or null (answers "fail").
    // False for another shape.
    bool setState(const platform::Value& state);

private:
    std::mutex mutex_;
    std::optional<platform::Value> appSetting_, notice_, categories_, launch_;
    platform::Value articles_ = platform::Value::object();
    std::map<std::string, std::string> pictures_;
};

}  // namespace peers::appserver
