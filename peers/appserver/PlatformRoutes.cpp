/*
 * Answers the platform tab's requests, and hands out pictures and article pages, from content that
 * the constructor fills and setState() and putPicture() replace. An empty optional slot is
 * answered with fail(), while nullopt from answer() means that the request is not one of these.
 * Relative addresses in the notice and the launch picture are stored without a root and joined to
 * it only in the reply, because the root comes with each request. After construction the public
 * methods share this content under one mutex, which answer() holds for its whole run.
 */
#include "peers/appserver/PlatformRoutes.h"

#include <algorithm>
#include <cctype>

#include "peers/appserver/Replies.h"
#include "platform/media/UIImage.h"

namespace peers::appserver {

using platform::Value;

namespace {

constexpr const char* kPictureFolder = "data/upload/shop/common/";

bool isPlatformPictureName(const std::string& name) {
    // Up to 80 bytes, with no slash and no leading dot, so that a name fits after kPictureFolder
    // as one path segment.
    if (name.empty() || name.size() > 80 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.'; });
}

bool isCategoryId(const std::string& id) {
    // The id is put into a path and into HTML by the callers, so anything but 1 to 12 digits is
    // refused: "2" passes, "2a" and "" do not.
    return !id.empty() && id.size() <= 12 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A banner of the store's colours: a diagonal blend from `from` to `to`.
std::string drawnPicture(int width, int height, const unsigned char (&from)[3], const unsigned char (&to)[3]) {
    // Three bytes for each pixel, row after row. The cast makes the product a size_t rather than
    // an int.
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // t is 0 at the top left and stays below 1, since x < width and y < height. In a 320
            // by 160 picture, x = 160 and y = 80 give (0.5 + 0.5) / 2 = 0.5, so a channel going
            // from 34 to 236 is 135 there.
            const double t = (double(x) / width + double(y) / height) / 2;
            for (int c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * t);
        }
    const auto png = platform::UIImage(width, height, std::move(rgb)).PNGRepresentation();
    // Built from the iterators, so zero bytes within the PNG are kept.
    return std::string(png.begin(), png.end());
}

std::string articleHtml(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

}  // namespace

PlatformRoutes::PlatformRoutes() {
    appSetting_ = Value{{"set_shop", "Varomelt商城"}, {"set_platform", "企业展示"}};
    // The two banners cover both address cases of answer(): an empty pic_url stays empty and a
    // relative one gets the root.
    notice_ = Value{{"show_txt", "欢迎来到Varomelt平台，新品上架，全场包邮"},
                    {"pic_info", Value::array({Value{{"pic", "platform_banner1.png"}, {"pic_url", ""}},
                                               Value{{"pic", "platform_banner2.png"}, {"pic_url", "wap/article/1.html"}}})}};
    categories_ = Value::array({Value{{"ac_id", "1"}, {"ac_name", "公司简介"}, {"model", "about"}},
                                Value{{"ac_id", "2"}, {"ac_name", "企业动态"}, {"model", "news"}},
                                Value{{"ac_id", "3"}, {"ac_name", "联系我们"}, {"model", "contact"}}});
    launch_ = Value{{"launch_screen", "platform_launch.png"}};
    const unsigned char teal[3] = {34, 163, 146}, sand[3] = {236, 214, 170}, rose[3] = {214, 92, 92},
                        night[3] = {30, 40, 70};
    // These keys have to match the names used in notice_ and launch_. For the launch picture
    // answer() looks the name up here, and without an entry it would send the bare name.
    pictures_["platform_banner1.png"] = drawnPicture(320, 160, teal, sand);
    pictures_["platform_banner2.png"] = drawnPicture(320, 160, rose, sand);
    pictures_["platform_launch.png"] = drawnPicture(160, 284, night, teal);
}

std::optional<Value> PlatformRoutes::answer(const std::string& root, const std::string& path, const std::string& act,
                                            const std::string& op, const Pairs& query) {
    std::lock_guard lock(mutex_);
    if (path == "/phoneapi/index.php" && act == "system_setting" && op == "get_app_setting") {
        if (!appSetting_ || field(query, "store_id").empty()) return fail("没有设置");
        return ok(*appSetting_);
    }
    if (path != "/mobile/index.php") return std::nullopt;
    if (act == "chat" && op == "get_system_notice") {
        if (!notice_ || field(query, "storeid").empty()) return fail("没有公告");
        // A picture's page given relative is the server's own.
        Value datas = *notice_;
        // setState() checks only that the notice is an object, so the shape is tested at each
        // level here; an entry of another shape is answered as stored.
        if (datas.contains("pic_info") && datas["pic_info"].is_array())
            for (auto& entry : datas["pic_info"])
                if (entry.is_object() && entry.contains("pic_url") && entry["pic_url"].is_string()) {
                    const std::string url = entry["pic_url"];
                    // An empty address must stay empty, or it would turn into the bare root.
                    if (!url.empty() && url.find("://") == std::string::npos) entry["pic_url"] = root + url;
                }
        return ok(datas);
    }
    if (act == "chat" && op == "get_platform_name") {
        if (!categories_ || field(query, "storeid").empty()) return fail("没有分类");
        return ok(*categories_);
    }
    if (act == "store_article" && op == "index") {
        const std::string cate = field(query, "cate");
        if (!isCategoryId(cate)) return fail("没有文章");
        // An entry set by a test wins over the default address: null refuses the category, and
        // another value is sent as given, with no root added.
        if (articles_.contains(cate)) {
            const Value& url = articles_[cate];
            if (url.is_null()) return fail("没有文章");
            return ok(Value{{"url", url}});
        }
        // Names the page that articlePage() builds: cate "2" gives "wap/article/2.html". The id
        // need not be among categories_.
        return ok(Value{{"url", "wap/article/" + cate + ".html"}});
    }
    if (act == "api_launch_screen" && op == "get_launch_screen") {
        if (!launch_ || field(query, "storeid").empty()) return fail("没有启动图");
        // A bare picture name stands for that picture of this server.
        Value datas = *launch_;
        if (datas.is_object() && datas.contains("launch_screen") && datas["launch_screen"].is_string()) {
            const std::string name = datas["launch_screen"];
            // Only a name found in pictures_ is expanded, so a full address or an unknown name
            // goes out as stored.
            if (pictures_.count(name)) datas["launch_screen"] = root + kPictureFolder + name;
        }
        return ok(datas);
    }
    return std::nullopt;
}

std::optional<std::string> PlatformRoutes::picture(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = pictures_.find(name);
    if (it == pictures_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> PlatformRoutes::articlePage(const std::string& file) {
    std::lock_guard lock(mutex_);
    // 5 is the length of ".html": "12.html" gives "12". The size test comes first because the
    // unsigned subtraction would wrap for a shorter name.
    const std::string id = file.size() > 5 ? file.substr(0, file.size() - 5) : "";
    if (file.size() <= 5 || file.substr(file.size() - 5) != ".html" || !isCategoryId(id)) return std::nullopt;
    std::string name = "文章 " + id;
    // Without a matching category the title stays "文章 " and the id, so an unlisted id still gets a
    // page. If an id is listed twice, the last entry wins.
    if (categories_ && categories_->is_array())
        for (const auto& c : *categories_)
            if (c.is_object() && c.value("ac_id", Value()) == id && c["ac_name"].is_string()) name = c["ac_name"];
    return articleHtml(name, "<h1>" + name + "</h1><p>Varomelt " + name + "</p><a href='/wap/article/" + id +
                          ".html?more=1'>更多</a>");
}

bool PlatformRoutes::putPicture(const std::string& name, std::string bytes) {
    if (!isPlatformPictureName(name)) return false;
    std::lock_guard lock(mutex_);
    // Replaces a picture of the same name, the drawn ones included.
    pictures_[name] = std::move(bytes);
    return true;
}

bool PlatformRoutes::setState(const Value& state) {
    if (!state.is_object()) return false;
    std::lock_guard lock(mutex_);
    // Null empties the slot instead of being stored, so answer() needs to test only whether the
    // slot is set.
    const auto set = [](std::optional<Value>& slot, const Value& value) {
        if (value.is_null()) slot.reset();
        else slot = value;
    };
    // Each key replaces its whole slot; nothing is merged, so an empty "articles" object drops
    // every earlier entry. A wrong key or shape returns false, with the keys read before it
    // already applied.
    for (const auto& [key, value] : state.items()) {
        if (key == "appSetting" && (value.is_null() || value.is_object())) set(appSetting_, value);
        else if (key == "notice" && (value.is_null() || value.is_object())) set(notice_, value);
        else if (key == "categories" && (value.is_null() || value.is_array())) set(categories_, value);
        else if (key == "launch" && (value.is_null() || value.is_object())) set(launch_, value);
        else if (key == "articles" && value.is_object()) articles_ = value;
        else return false;
    }
    return true;
}

}  // namespace peers::appserver
