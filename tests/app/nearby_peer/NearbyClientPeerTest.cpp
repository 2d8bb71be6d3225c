// The nearby corner's client against the app server peer: the request as the server saw it,
// the list it answers from the positions members sent, and each way a reply can go wrong.
#include <cmath>
#include <string>
#include <vector>

#include "NearbyPeerFixture.h"
#include "api/NearbyClient.h"
#include "peers/messaging/LoopbackSocket.h"

namespace nearbytest {
namespace {

using platform::Value;
using F = api::Failure;

// A lookup also stores the asker's position on the server, so the cases share one map. The list
// case stands here, while the other two peer cases use coordinates of their own; on the same spot,
// members left over from one case could turn up in another's expected list.
constexpr double kLat = 31.230000, kLong = 121.470000;
// Degrees of latitude per metre on the server's sphere.
const double kDegreesPerMetre = 180.0 / (M_PI * 6371008.8);

// "%f" prints six decimals, so 121.47 becomes "121.470000", the text the request check compares
// with.
std::string fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

// The query takes longitude before latitude, the reverse of this function's parameters. Both are
// strings, so a swap would still compile.
api::NearbyQuery at(const std::string& name, double lat, double lon, const std::string& inquire = "all",
                    const std::string& store = kStore) {
    return api::NearbyQuery{name, store, fixed(lon), fixed(lat), inquire};
}

api::Result<std::vector<api::NearbyMember>> nearby(const api::NearbyQuery& q) {
    api::NearbyClient client;
    return await<std::vector<api::NearbyMember>>([&](auto done) { client.nearbyInfo(q, done); });
}

std::vector<std::string> names(const api::Result<std::vector<api::NearbyMember>>& r) {
    std::vector<std::string> out;
    for (const auto& m : r.value) out.push_back(m.member_name);
    return out;
}

// Adds nothing to the fixture but a suite name, and googletest runs SetUpTestSuite once per suite,
// so these cases get a server start of their own.
class NearbyClientPeer : public NearbyPeer {};

// Members get a position by asking for the list themselves. The one in store "999" stands on the
// asker's very spot and the placeless one never asks, so neither may be listed, and the asker is
// left out of his own list.
TEST_F(NearbyClientPeer, ListsOtherMembersOfTheStoreByDistanceAndSex) {
    const std::string me = member();
    const std::string near = member(Value{{"nickname", "Near"}, {"sex", "女"}, {"avatar", "n.png"}});
    const std::string far = member(Value{{"sex", "男"}});
    const std::string unsexed = member();
    const std::string elsewhere = member(Value::object(), "999");
    const std::string placeless = member();
    // The farthest is placed first, so order of arrival cannot pass for order by distance. For 350
    // m the latitude is 31.230000 + 0.003148 = 31.233148; rounding to six decimals moves a point
    // by about 6 cm at most.
    ASSERT_TRUE(nearby(at(far, kLat + 2000 * kDegreesPerMetre, kLong)).ok());
    ASSERT_TRUE(nearby(at(near, kLat + 350 * kDegreesPerMetre, kLong)).ok());
    ASSERT_TRUE(nearby(at(unsexed, kLat - 900 * kDegreesPerMetre, kLong)).ok());
    ASSERT_TRUE(nearby(at(elsewhere, kLat, kLong, "all", "999")).ok());
    (void)placeless;

    server().clearRequests();
    const auto all = nearby(at(me, kLat, kLong));
    ASSERT_TRUE(all.ok()) << int(all.failure) << all.errorText;
    EXPECT_EQ(names(all), (std::vector<std::string>{near, unsexed, far}));
    const api::NearbyMember& first = all.value.at(0);
    EXPECT_EQ(first.member_nickname, "Near");
    EXPECT_EQ(first.member_sex, "女");
    EXPECT_EQ(first.member_avatar, "n.png");
    EXPECT_EQ(first.distance, "350");
    EXPECT_EQ(all.value.at(1).distance, "900");

    const Value request = lastRequest("nearby_info");
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["entry"], "mobile/index.php");
    EXPECT_EQ(request["act"], "api_nearby");
    EXPECT_EQ(request["query"], (Value{{"act", "api_nearby"}, {"op", "nearby_info"}, {"membername", me},
                                       {"storeid", kStore}, {"long", "121.470000"}, {"lat", "31.230000"},
                                       {"inquire", "all"}, {"page", "1"}, {"limit", "10"}}));
    // Nothing but the lookup above sent this member's position, so asking is what recorded it.
    EXPECT_TRUE(server().nearbyRecord()["members"].contains(me));

    // A member without a sex appears under "all" and under neither of the other filters.
    const struct {
        const char* inquire;
        std::vector<std::string> listed;
    } filters[] = {{"girl", {near}}, {"boy", {far}}, {"all", {near, unsexed, far}}};
    for (const auto& f : filters) {
        SCOPED_TRACE(f.inquire);
        EXPECT_EQ(names(nearby(at(me, kLat, kLong, f.inquire))), f.listed);
    }
}

// An empty key is refused by the client before anything is sent; a wrong key, or a key that
// belongs to someone else, reaches the server and fails there. The lookup in between shows that
// the position outlived those attempts.
TEST_F(NearbyClientPeer, ClearingThePositionIsSignedAndTakesTheMembersOwnKey) {
    const std::string me = member(), other = member();
    const std::string key = signIn(me);
    ASSERT_FALSE(key.empty());
    // Far from the other cases' members.
    const double lat = -33.86, lon = 151.2;
    ASSERT_TRUE(nearby(at(me, lat, lon)).ok());
    api::NearbyClient client;
    const auto del = [&](const std::string& name, const std::string& k) {
        return await<api::Done>([&](auto done) { client.delPlace(name, kStore, k, done); });
    };
    server().clearRequests();
    EXPECT_EQ(del(me, "").failure, F::refused);
    EXPECT_TRUE(server().requests().empty());
    EXPECT_EQ(del(me, "not-the-key").failure, F::fail);
    EXPECT_EQ(del(other, key).failure, F::fail);  // another member's position with my key
    EXPECT_EQ(names(nearby(at(other, lat, lon))), std::vector<std::string>{me});

    ASSERT_TRUE(del(me, key).ok());
    const Value query = lastRequest("del_place")["query"];
    EXPECT_EQ(query["membername"], me);
    EXPECT_EQ(query["storeid"], kStore);
    EXPECT_EQ(query["key"], key);
    // The default makes a missing field read as empty, so absence fails the check. The text of the
    // two fields is not compared.
    EXPECT_FALSE(query.value("sign", "").empty());
    EXPECT_FALSE(query.value("encrypt", "").empty());
    EXPECT_TRUE(names(nearby(at(other, lat, lon))).empty());
}

TEST_F(NearbyClientPeer, EachWayAReplyGoesWrongReads) {
    const std::string me = member();
    const double kLat = 48.85, kLong = 2.35;  // far from the other cases' members
    const struct {
        const char* mode;
        F expected;
    } faults[] = {{"refuse", F::fail},    {"notJSON", F::notJson},  {"noDatas", F::noDatas},
                  {"status500", F::network}, {"notUTF8", F::network}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.mode);
        ASSERT_TRUE(server().setFault("api_nearby", "nearby_info", fault.mode));
        EXPECT_EQ(nearby(at(me, kLat, kLong)).failure, fault.expected);
        // The clear after the last mode matters too: the refusals below must come from the
        // server's own checks and not from a leftover fault.
        ASSERT_TRUE(server().clearFaults());
    }
    // The server refuses a position out of range or a filter it does not know.
    EXPECT_EQ(nearby(at(me, 91, kLong)).failure, F::fail);
    EXPECT_EQ(nearby(at(me, kLat, -180.5)).failure, F::fail);
    EXPECT_EQ(nearby(at(me, kLat, kLong, "both")).failure, F::fail);
    // member() hands out numbers that start with 1350000, so the server has no such member.
    EXPECT_EQ(nearby(at("13000000000", kLat, kLong)).failure, F::fail);

    // Signing in needs the running server, so it comes before the settings switch to the closed
    // port. The key must not be empty, or delPlace would end as refused instead of reaching the
    // network.
    const std::string key = signIn(me);
    const int port = peers::freeLoopbackPorts(1).at(0);
    const std::string closed = (std::filesystem::path(settingsPath()).parent_path() / "closed.plist").string();
    ASSERT_TRUE(kqtest::writeAppSettings(closed, kqtest::testAppSettings("http://127.0.0.1:" + std::to_string(port) + "/")));
    AppSettings::setFilePath(closed);
    EXPECT_EQ(nearby(at(me, kLat, kLong)).failure, F::network);
    api::NearbyClient client;
    EXPECT_EQ(await<api::Done>([&](auto done) { client.delPlace(me, kStore, key, done); }).failure, F::network);
}

// Entries of "datas" are taken as the server sent them: numbers by their text, decimals kept.
TEST(NearbyMember, FieldsReadAsSent) {
    const auto m = api::NearbyMember::fromValue(
        Value{{"member_name", "13500001111"}, {"distance", 12.5}, {"member_sex", nullptr}, {"member_lat", 31}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->distance, "12.5");
    EXPECT_EQ(m->member_sex, "");
    EXPECT_EQ(m->member_lat, "31");
    // An entry needs its member_name, though others may be missing: the one above has no nickname.
    // A value that is not an object gives nothing either.
    EXPECT_FALSE(api::NearbyMember::fromValue(Value{{"distance", 3}}));
    EXPECT_FALSE(api::NearbyMember::fromValue(Value::array({1})));
}

}  // namespace
}  // namespace nearbytest
