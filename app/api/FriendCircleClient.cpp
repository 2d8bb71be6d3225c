/*
 * Sends the friend circle's requests, all to one entry and act, and turns the replies into typed
 * results. Lists and the deletion of a post go out as GET queries, the rest as forms through
 * circlePost; the two deletions first pass through circleSigned. Callbacks are wrapped by
 * circleCallback before they are captured, so a caller may pass an empty one. complaintAddress
 * sends nothing and only builds the address of a page.
 */
#include "api/FriendCircleClient.h"

#include <utility>

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"
#include "base/AppSettings.h"
#include "platform/net/HTTPRequest.h"

using platform::Value;

namespace api {

namespace {

constexpr const char* kCircleEntry = "mobile/index.php";
constexpr const char* kCircleAct = "api_friendgroup";

// Writes the same word that text() reads as missing, so an absent field still travels under its
// key.
std::string nullText(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// The fields with "sign" and "encrypt" over their values appended.
Value circleSigned(const Value& fields) {
    // The signature covers the fields as they came in; "sign" and "encrypt" are added to the copy
    // afterwards and are not part of what is signed. Either one is "" when the signature lacks it.
    Value out = fields;
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(fields);
    out["sign"] = signature.value("sign", "");
    out["encrypt"] = signature.value("encrypt", "");
    return out;
}

void circlePost(const char* op, const Value& form, std::function<void(const Reply&)> handler) {
    DownloadManager::post(DownloadManager::addressOf(kCircleEntry, kCircleAct, op), DownloadManager::formBodyInOrder(form),
                          reading(std::move(handler)));
}

// Calling an empty std::function throws, so an absent callback becomes one that does nothing.
template <class T>
Callback<T> circleCallback(Callback<T> done) {
    return done ? std::move(done) : [](const Result<T>&) {};
}

// Asks for no "datas", so a bare "result" of "ok" is a success.
Result<Done> circleDone(const Reply& reply) {
    Result<Done> r;
    r.failure = reply.failure();
    r.errorText = reply.errorText;
    return r;
}

}  // namespace

namespace {

// get_info: "datas"."data" whenever the reply holds that array (a refusal's too); a success
// without it is noDatas.
void getInfo(const Value& query, Callback<Value> callback) {
    DownloadManager::get(DownloadManager::addressOf(kCircleEntry, kCircleAct, "get_info", query),
                         reading([callback = circleCallback(std::move(callback))](const Reply& reply) {
                             Result<Value> r;
                             r.failure = reply.failure();
                             r.errorText = reply.errorText;
                             // "datas" can be null, an array or a text here, and only an object
                             // can be searched by key; the others get end() and so count as having
                             // no list.
                             const auto it = reply.datas.is_object() ? reply.datas.find("data") : reply.datas.end();
                             // The value is filled whatever the failure says: a "fail" reply with
                             // a "data" array stays fail and still carries the array, while an
                             // "ok" reply whose "data" is an object becomes noDatas.
                             if (it != reply.datas.end() && it->is_array()) r.value = *it;
                             else if (r.ok()) r.failure = Failure::noDatas;
                             callback(r);
                         }));
}

}  // namespace

void FriendCircleClient::feed(const std::string& memberName, const std::string& storeId, long page,
                              Callback<Value> callback) {
    getInfo(Value{{"membername", memberName}, {"page", std::to_string(page)}, {"limit", std::to_string(kPageSize)},
                  {"tag", "friend"}, {"storeid", storeId}},
            std::move(callback));
}

// The same request as feed(), told apart by the tag "me" instead of "friend" and by a page size of
// its own. The page number is passed on as the caller gave it.
void FriendCircleClient::wallPosts(const std::string& memberName, const std::string& storeId, long page,
                                   Callback<Value> callback) {
    getInfo(Value{{"storeid", storeId}, {"membername", memberName}, {"page", std::to_string(page)},
                  {"limit", std::to_string(kWallPageSize)}, {"tag", "me"}},
            std::move(callback));
}

// Writes the bytes as lowercase hex between angle brackets, with a space after each full group of
// four when more bytes follow: 01 ab 00 ff 10 becomes "<01ab00ff 10>", and no bytes become "<>".
std::string FriendCircleClient::bracketedHex(const platform::Data& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Room for two brackets, two digits a byte and one space for every four bytes. Five bytes need
    // exactly 2 + 10 + 1 = 13; four bytes reserve one more than they use, as no space follows the
    // last group.
    out.reserve(2 + bytes.size() * 2 + bytes.size() / 4);
    out += '<';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        // Made unsigned before the shift, since a negative value would index outside kDigits. The
        // byte ab then splits into 10 and 11, the digits "a" and "b".
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    out += '>';
    return out;
}

void FriendCircleClient::publish(const CirclePost& post, Callback<Done> callback) {
    Value photos = Value::array();
    for (const auto& photo : post.photos) photos.push_back(bracketedHex(photo));
    // text_type depends only on whether there are photos and dynamic_type only on longText, so the
    // two vary freely: a long post with one photo sends "1" for both. Without photos the "photos"
    // key is still there, holding an empty array.
    const Value form{{"membername", post.memberName}, {"storeid", post.storeId}, {"dynamic", post.text},
                     {"photos", photos},  {"place", post.place},  {"text_type", post.photos.empty() ? "0" : "1"},
                     {"dynamic_type", post.longText ? "1" : "0"}, {"client", "ios"}};
    circlePost("set_info", form, [callback = circleCallback(std::move(callback))](const Reply& reply) { callback(circleDone(reply)); });
}

void FriendCircleClient::like(const std::string& memberName, const std::string& storeId, const std::string& friendId,
                              bool like, Callback<Done> callback) {
    // One op serves both directions and showtag alone tells them apart; nothing is remembered here
    // about what was sent before.
    const Value form{{"membername", memberName}, {"storeid", storeId}, {"friendid", friendId},
                     {"showtag", like ? "1" : "0"}};
    circlePost("showlike", form, [callback = circleCallback(std::move(callback))](const Reply& reply) { callback(circleDone(reply)); });
}

void FriendCircleClient::comment(const CircleComment& c, const std::string& storeId,
                                 Callback<std::optional<std::string>> callback) {
    // The optional fields go through nullText, so the form has the same nine keys whichever of
    // them are set. The tag "insert" matters, because deleteComment posts to the same op with
    // "del".
    const Value form{{"membername", nullText(c.memberName)}, {"storeid", storeId},
                     {"byname", nullText(c.byName)},         {"bynickname", nullText(c.byNickname)},
                     {"friendid", nullText(c.friendId)},     {"commentid", nullText(c.commentId)},
                     {"comment_type", nullText(c.commentType)}, {"content", nullText(c.content)},
                     {"tag", "insert"}};
    circlePost("comment", form, [callback = circleCallback(std::move(callback))](const Reply& reply) {
        Result<std::optional<std::string>> r;
        r.failure = reply.failure();
        r.errorText = reply.errorText;
        // The id is optional even on success: an "ok" reply without one gives a result that is
        // ok() and holds nullopt, so a caller has to test both. A numeric id 42 arrives as "42".
        if (r.ok()) r.value = text(reply.datas, "id");
        callback(r);
    });
}

void FriendCircleClient::deleteComment(const std::string& memberName, const std::string& friendId,
                                       const std::string& commentId, const std::string& key, Callback<Done> callback) {
    const Value form{{"membername", memberName}, {"friendid", friendId}, {"commentid", commentId}, {"tag", "del"},
                     {"key", key}};
    // The form must be complete before it is signed, because the signature is taken over all five
    // fields, tag and key included.
    circlePost("comment", circleSigned(form),
                [callback = circleCallback(std::move(callback))](const Reply& reply) { callback(circleDone(reply)); });
}

void FriendCircleClient::deletePost(const std::string& memberName, const std::string& storeId,
                                    const std::string& friendId, const std::string& key, Callback<Done> callback) {
    const Value query{{"membername", memberName}, {"storeid", storeId}, {"friendid", friendId}, {"key", key}};
    DownloadManager::get(DownloadManager::addressOf(kCircleEntry, kCircleAct, "del_friendid", circleSigned(query)),
                         reading([callback = circleCallback(std::move(callback))](const Reply& reply) {
                             // Reply::read finds an errorText only inside an object, so a "datas"
                             // that is plain text leaves it empty. A reply with "result" "fail"
                             // and "datas" "gone" therefore ends with the errorText "gone".
                             auto r = circleDone(reply);
                             // A refusal may give its words as "datas" itself rather than its "errorText".
                             if (!r.ok() && r.errorText.empty() && reply.datas.is_string())
                                 r.errorText = reply.datas.get<std::string>();
                             callback(r);
                         }));
}

std::string FriendCircleClient::complaintAddress(const std::string& accuser, const std::string& accused,
                                                 const std::string& postId, const std::string& storeId) {
    const std::string& root = AppSettings::current()->serverRoot();
    // An empty address tells the caller that no server root is set, instead of giving a relative
    // one.
    if (root.empty()) return {};
    using platform::net::HTTPRequest;
    // The root is joined directly to "mobile.php", so it has to end with a slash. Each value is
    // encoded by itself before joining: an "&" in a name would otherwise begin a new parameter,
    // and encoding the whole address would spoil its separators.
    return root + "mobile.php?s=/Complain/index&accuser_name=" + HTTPRequest::percentEncode(accuser) +
           "&accused_name=" + HTTPRequest::percentEncode(accused) + "&oid=" + HTTPRequest::percentEncode(postId) +
           "&store_id=" + HTTPRequest::percentEncode(storeId);
}

}  // namespace api
