/*
 * Fetches the members near a position and clears a member's own position, both as GETs under one
 * act. Each method builds its address first and refuses when it is empty, so nothing is sent
 * without one. nearbyInfo then passes each entry of the reply through NearbyMember::fromValue and
 * keeps those that yield a member, while delPlace signs its query beforehand and reports only the
 * outcome.
 */
#include "api/NearbyClient.h"

#include "api/ClientSupport.h"
#include "api/transport/DownloadManager.h"
#include "api/transport/EncryptionAlgorithmGI.h"

namespace api {

using platform::Value;

namespace {

constexpr const char* kEntry = "mobile/index.php";
constexpr const char* kAct = "api_nearby";

}  // namespace

std::optional<NearbyMember> NearbyMember::fromValue(const Value& entry) {
    if (!entry.is_object()) return std::nullopt;
    NearbyMember m;
    const auto name = text(entry, "member_name");
    // The name is the one required field, and an empty one counts as missing. The fields below
    // fall back to "", so an entry with just a name is kept.
    if (!name || name->empty()) return std::nullopt;
    m.member_name = *name;
    m.member_nickname = text(entry, "member_nickname").value_or("");
    m.member_avatar = text(entry, "member_avatar").value_or("");
    m.member_sex = text(entry, "member_sex").value_or("");
    m.distance = text(entry, "distance").value_or("");
    m.member_lat = text(entry, "member_lat").value_or("");
    m.member_long = text(entry, "member_long").value_or("");
    m.member_geohash = text(entry, "member_geohash").value_or("");
    return m;
}

void NearbyClient::nearbyInfo(const NearbyQuery& q, Callback<std::vector<NearbyMember>> completion) {
    const Value query{{"membername", q.memberName}, {"storeid", q.storeId}, {"long", q.longitude},
                      {"lat", q.latitude},          {"inquire", q.inquire}, {"page", "1"},
                      {"limit", "10"}};
    const std::string address = DownloadManager::addressOf(kEntry, kAct, "nearby_info", query);
    // The callback is moved only on the path that returns, so the lambda below still copies an
    // intact one.
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::get(address, reading([completion](const Reply& reply) {
                             if (const Failure f = reply.failure("ok", true); f != Failure::none)
                                 return completion(failed<std::vector<NearbyMember>>(f, reply));
                             // The test above can let through a "datas" that is not a list;
                             // iterating over an object would walk its field values as if they
                             // were members.
                             if (!reply.datas.is_array())
                                 return completion(failed<std::vector<NearbyMember>>(Failure::noDatas, reply));
                             Result<std::vector<NearbyMember>> r;
                             // Three entries of which one has no name give two members. An empty
                             // list is a success with no members.
                             for (const Value& entry : reply.datas)
                                 if (auto m = NearbyMember::fromValue(entry)) r.value.push_back(std::move(*m));
                             completion(r);
                         }));
}

void NearbyClient::delPlace(const std::string& memberName, const std::string& storeId, const std::string& key,
                            Callback<Done> completion) {
    // Tested before signing, so an empty key never enters a signature or an address.
    if (key.empty()) return refuseLater(std::move(completion));
    Value query{{"membername", memberName}, {"storeid", storeId}, {"key", key}};
    // Computed while the query holds just its three fields; adding "sign" or "encrypt" earlier
    // would change the signed values.
    const Value signature = EncryptionAlgorithmGI::defaultAlgorithm()->encryptWithData(query);
    query["sign"] = signature.value("sign", "");
    query["encrypt"] = signature.value("encrypt", "");
    const std::string address = DownloadManager::addressOf(kEntry, kAct, "del_place", query);
    if (address.empty()) return refuseLater(std::move(completion));
    DownloadManager::get(address, reading([completion](const Reply& reply) {
                             Result<Done> r;
                             r.failure = reply.failure();
                             r.errorText = reply.errorText;
                             completion(r);
                         }));
}

}  // namespace api
