#pragma once
// The platform corner of the app server, all unsigned GETs:
//   appSetting     "phoneapi/index.php?act=system_setting&op=get_app_setting&store_id=<id>"
//   systemNotice   "mobile/index.php?act=chat&op=get_system_notice&membername=<m>&storeid=<id>"
//   categories     "mobile/index.php?act=chat&op=get_platform_name&storeid=<id>"
//   articlePage    "mobile/index.php?act=store_article&op=index&cate=<ac_id>&model=<model>"
//   launchScreen   "mobile/index.php?act=api_launch_screen&op=get_launch_screen&storeid=<id>"
// Values are percent-encoded into the query. Each refuses (nothing sent) without a usable
// server root. Completions run once on the main queue. Main thread.
#include <optional>
#include <string>
#include <vector>

#include "api/ApiResult.h"

namespace api {

// The captions the store gives the platform tab's entries; nullopt when missing or empty.
struct AppSetting {
    std::optional<std::string> shopTitle;      // "set_shop"
    std::optional<std::string> platformTitle;  // "set_platform"
};

// One announcement picture: "pic" (an address, or a file of the shop upload folder) and
// "pic_url" (the page it opens, "" for none). Other keys are ignored.
struct NoticePicture {
    std::string pic;
    std::string picURL;
};

struct SystemNotice {
    std::optional<std::string> showText;  // "show_txt"
    std::vector<NoticePicture> pictures;  // "pic_info", entries that are not objects skipped
};

// One article category of the company page. Other keys are ignored.
struct ArticleCategory {
    std::string id;     // "ac_id"
    std::string name;   // "ac_name"
    std::string model;  // "model", sent back as it came
};

// The launch picture as the server named it.
struct LaunchPicture {
    enum class Kind {
        missing,  // "launch_screen" absent: no picture named
        none,     // null, "<null>" or "": the server has no picture
        given,
    };
    Kind kind = Kind::missing;
    std::string address;  // when given
};

class PlatformClient {
public:
    // Needs "ok" and a "datas" object (noDatas otherwise).
    void appSetting(const std::string& storeId, Callback<AppSetting> done);
    // Needs "ok" and a "datas" object (noDatas otherwise).
    void systemNotice(const std::string& memberName, const std::string& storeId, Callback<SystemNotice> done);
    // Only "result" "fail" fails (a reply without "result" is taken); needs "datas" as an array
    // (noDatas otherwise); entries that are not objects are skipped.
    void categories(const std::string& storeId, Callback<std::vector<ArticleCategory>> done);
    // The category's page address ("datas"."url" as it came). Needs "ok" and the address
    // (noDatas otherwise).
    void articlePage(const ArticleCategory& category, Callback<std::string> done);
    // Needs "ok" and a "datas" object (noDatas otherwise).
    void launchScreen(const std::string& storeId, Callback<LaunchPicture> done);
};

}  // namespace api
