/*
 * Fetches a store's titles, system notice, article categories, article page address and launch
 * picture with unsigned GETs. Each method gives an address and a reader to getAndRead, which
 * refuses when the address is empty and otherwise passes the reader's Result to the callback. A
 * reader checks for failure first, through failedObjectReply or, in categories, its own chain, and
 * parses fields only from a reply that passed.
 */
#include "api/PlatformClient.h"

#include <utility>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"

using platform::Value;

namespace api {

namespace {

// Treats an empty text like a missing one, so callers have a single case to test for "nothing
// given".
std::optional<std::string> nonEmpty(const Value& object, const char* key) {
    auto value = text(object, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

// GETs the address and hands the reply to `read`, or refuses when there is no address.
template <class T, class Read>
void getAndRead(const std::string& address, Callback<T> done, Read read) {
    // An empty callback becomes one that does nothing, so both the refusal and the reply can call
    // it untested.
    auto callback = done ? std::move(done) : [](const Result<T>&) {};
    if (address.empty()) return refuseLater(std::move(callback));
    DownloadManager::get(address, reading([callback, read = std::move(read)](const Reply& reply) {
                             callback(read(reply));
                         }));
}

// The reply's failure for an operation that needs "ok" and a "datas" object.
template <class T>
std::optional<Result<T>> failedObjectReply(const Reply& reply) {
    // Returns nullopt when the reply is usable, and otherwise the finished failed Result, which a
    // reader returns as it is. After nullopt, reply.datas is known to be an object and can be
    // searched by key.
    Failure f = reply.failure("ok", true);
    if (f == Failure::none && !reply.datas.is_object()) f = Failure::noDatas;
    if (f == Failure::none) return std::nullopt;
    return failed<T>(f, reply);
}

}  // namespace

void PlatformClient::appSetting(const std::string& storeId, Callback<AppSetting> done) {
    getAndRead(DownloadManager::addressOf("phoneapi/index.php", "system_setting", "get_app_setting",
                                          {{"store_id", storeId}}),
               std::move(done), [](const Reply& reply) {
                   if (auto f = failedObjectReply<AppSetting>(reply)) return *f;
                   Result<AppSetting> r;
                   // Each title is optional by itself: a reply with neither is still a success,
                   // with both left nullopt.
                   r.value.shopTitle = nonEmpty(reply.datas, "set_shop");
                   r.value.platformTitle = nonEmpty(reply.datas, "set_platform");
                   return r;
               });
}

void PlatformClient::systemNotice(const std::string& memberName, const std::string& storeId,
                                  Callback<SystemNotice> done) {
    Value query = Value::object();
    query["membername"] = memberName;
    query["storeid"] = storeId;
    getAndRead(DownloadManager::addressOf("mobile/index.php", "chat", "get_system_notice", query), std::move(done),
               [](const Reply& reply) {
                   if (auto f = failedObjectReply<SystemNotice>(reply)) return *f;
                   Result<SystemNotice> r;
                   // Unlike the titles in appSetting, an empty text is kept here and stays
                   // distinct from a missing one.
                   r.value.showText = text(reply.datas, "show_txt");
                   const auto pictures = reply.datas.find("pic_info");
                   // Pictures are optional: a missing or wrongly typed "pic_info" leaves the list
                   // empty and the notice still succeeds.
                   if (pictures != reply.datas.end() && pictures->is_array())
                       for (const auto& entry : *pictures) {
                           if (!entry.is_object()) continue;
                           // An entry lacking either field is kept with "" in its place, so a
                           // picture without a link is not lost.
                           r.value.pictures.push_back(
                               {text(entry, "pic").value_or(""), text(entry, "pic_url").value_or("")});
                       }
                   return r;
               });
}

void PlatformClient::categories(const std::string& storeId, Callback<std::vector<ArticleCategory>> done) {
    getAndRead(DownloadManager::addressOf("mobile/index.php", "chat", "get_platform_name", {{"storeid", storeId}}),
               std::move(done), [](const Reply& reply) {
                   using List = std::vector<ArticleCategory>;
                   // failedObjectReply does not fit, because "datas" is a list here and the word
                   // "ok" is not required: any result but "fail" passes if a list came. The order
                   // matters, as the JSON is dereferenced only once it is known to exist, and a
                   // "fail" that carries a list is still a failure.
                   Failure f = Failure::none;
                   if (reply.transportFailed) f = Failure::network;
                   else if (!reply.json || !reply.json->is_object()) f = Failure::notJson;
                   else if (reply.result == "fail") f = Failure::fail;
                   else if (!reply.datas.is_array()) f = Failure::noDatas;
                   if (f != Failure::none) return failed<List>(f, reply);
                   Result<List> r;
                   for (const auto& entry : reply.datas) {
                       if (!entry.is_object()) continue;
                       r.value.push_back({text(entry, "ac_id").value_or(""), text(entry, "ac_name").value_or(""),
                                          text(entry, "model").value_or("")});
                   }
                   return r;
               });
}

void PlatformClient::articlePage(const ArticleCategory& category, Callback<std::string> done) {
    Value query = Value::object();
    query["cate"] = category.id;
    query["model"] = category.model;
    getAndRead(DownloadManager::addressOf("mobile/index.php", "store_article", "index", query), std::move(done),
               [](const Reply& reply) {
                   if (auto f = failedObjectReply<std::string>(reply)) return *f;
                   const auto url = nonEmpty(reply.datas, "url");
                   // The address is the whole answer, so an object with a missing or empty "url"
                   // is a failure and not an empty success.
                   if (!url) return failed<std::string>(Failure::noDatas, reply);
                   Result<std::string> r;
                   r.value = *url;
                   return r;
               });
}

void PlatformClient::launchScreen(const std::string& storeId, Callback<LaunchPicture> done) {
    getAndRead(DownloadManager::addressOf("mobile/index.php", "api_launch_screen", "get_launch_screen",
                                          {{"storeid", storeId}}),
               std::move(done), [](const Reply& reply) {
                   if (auto f = failedObjectReply<LaunchPicture>(reply)) return *f;
                   Result<LaunchPicture> r;
                   const auto it = reply.datas.find("launch_screen");
                   // Without the key the Result is still a success, and kind keeps its default.
                   // That differs from Kind::none below, which means the server did answer that
                   // there is no picture.
                   if (it == reply.datas.end()) return r;
                   // Null, "" and the text "<null>" all mean no picture. The last needs its own
                   // test, since it is ordinary text and would otherwise be taken for an address.
                   const bool none = it->is_null() || (it->is_string() && (it->get<std::string>().empty() ||
                                                                            it->get<std::string>() == "<null>"));
                   if (none) {
                       r.value.kind = LaunchPicture::Kind::none;
                   } else if (it->is_string()) {
                       r.value.kind = LaunchPicture::Kind::given;
                       r.value.address = it->get<std::string>();
                   }
                   // A value that is not text names no picture (kind stays missing).
                   return r;
               });
}

}  // namespace api
