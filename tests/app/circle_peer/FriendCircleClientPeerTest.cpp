// The friend-circle client against the app server peer: each operation's request as the
// server saw it (fields in order, byte-exact bodies), its typed result, the deletions' signature
// and author check, and how failing replies read.
#include <gtest/gtest.h>

#include <string>

#include "CirclePeerFixture.h"
#include "api/FriendCircleClient.h"
#include "platform/net/HTTPRequest.h"

namespace {

using namespace circletest;
using platform::Value;
using F = api::Failure;

// Fixture for calling the client as if it were synchronous. The client answers through a done
// callback, and await turns that into a returned Result. A case can therefore check the typed
// reply first and then read the request the server recorded for it.
class FriendCircleClientPeer : public CirclePeer {
protected:
    api::FriendCircleClient client;

    api::Result<Value> feed(const std::string& member, long page) {
        return await<Value>([&](auto done) { client.feed(member, kStore, page, done); });
    }
    api::Result<Value> wall(const std::string& member, long page) {
        return await<Value>([&](auto done) { client.wallPosts(member, kStore, page, done); });
    }
    // The liker is fixed to kAnn, whoever wrote the post, so her name is the one expected in the
    // post's likes.
    api::Result<api::Done> like(const std::string& id, bool on) {
        return await<api::Done>([&](auto done) { client.like(kAnn, kStore, id, on, done); });
    }
};

// The last argument of post is the time the feed sorts by. Carol's 3000 is the newest of the
// three, so her post would take row 0 if the feed let in someone who is not a friend.
TEST_F(FriendCircleClientPeer, FeedListsOwnAndFriendsPostsNewestFirstPageByPage) {
    const std::string mine = post(kAnn, "mine", 1000);
    const std::string bobs = post(kBob, "bob's", 2000, Value{{"photos", "a.jpg,b.jpg"}, {"place", "西湖"}});
    post(kCarol, "not a friend", 3000);
    comment(bobs, kCarol, "carol says");
    const auto r = feed(kAnn, 1);
    ASSERT_TRUE(r.ok());
    const Value q = lastRequest("get_info");
    EXPECT_EQ(q["method"], "GET");
    // The JSON text is compared rather than single fields, so a change in the order of the query
    // fields fails here too.
    EXPECT_EQ(platform::toJSONString(q["query"]),
              std::string(R"({"act":"api_friendgroup","op":"get_info","membername":")") + kAnn +
                  R"(","page":"1","limit":"20","tag":"friend","storeid":")" + kStore + R"("})");
    // At least two, not exactly two: the server is shared, so older posts of Ann and Bob may
    // follow these rows.
    ASSERT_GE(r.value.size(), 2u);
    EXPECT_EQ(r.value[0]["friend_id"], bobs);
    EXPECT_EQ(r.value[0]["member_nickname"], "Bob");
    EXPECT_EQ(r.value[0]["friend_photos"], "a.jpg,b.jpg");
    // The post was made with photos and without naming a text_type, yet its row reads "1".
    EXPECT_EQ(r.value[0]["text_type"], "1");
    EXPECT_EQ(r.value[0]["comment"][0]["member_nickname"], Value());  // Carol has none
    EXPECT_EQ(r.value[0]["comment"][0]["comment_type"], "0");
    EXPECT_EQ(r.value[1]["friend_id"], mine);
    for (const auto& p : r.value) EXPECT_NE(p["member_name"], kCarol);

    // The fillers take times 5000 to 5019, all newer than Bob's 2000. They fill the 20 rows of
    // page 1 and push his post to row 0 of page 2.
    for (int i = 0; i < 20; ++i) post(kBob, "filler " + std::to_string(i), 5000 + i);
    const auto page2 = feed(kAnn, 2);
    ASSERT_TRUE(page2.ok());
    EXPECT_EQ(page2.value[0]["friend_id"], bobs);  // the 21st newest
    EXPECT_EQ(lastRequest("get_info")["query"]["page"], "2");
}

TEST_F(FriendCircleClientPeer, WallPostsListOnlyTheMembersOwnTenAPage) {
    const std::string dan = "13600136099";  // a wall of his own in the shared server
    ASSERT_TRUE(server().createMember(dan, kPassword, kStore, "Dan"));
    ASSERT_FALSE(server().setCircle(Value{{"friends", Value::array({Value::array({dan, kAnn})})}}).is_null());
    const std::string first = post(dan, "dan's first", 900, Value{{"photos", "w.jpg"}, {"text_type", "1"}});
    comment(first, kAnn, "ann on dan");
    // Time 950 lies between dan's first post (900) and the ten below (from 1000). If the wall let
    // friends' posts in, this one would lead page 2 and make it two rows long.
    post(kAnn, "ann's, not on dan's wall", 950);
    for (int i = 0; i < 10; ++i) post(dan, "wall " + std::to_string(i), 1000 + i);
    const auto r = wall(dan, 1);
    ASSERT_TRUE(r.ok());
    const Value q = lastRequest("get_info");
    EXPECT_EQ(q["method"], "GET");
    // Unlike the friend feed, the wall sends storeid before membername, asks for 10 rows and uses
    // the tag "me".
    EXPECT_EQ(platform::toJSONString(q["query"]),
              std::string(R"({"act":"api_friendgroup","op":"get_info","storeid":")") + kStore +
                  R"(","membername":")" + dan + R"(","page":"1","limit":"10","tag":"me"})");
    ASSERT_EQ(r.value.size(), 10u);
    EXPECT_EQ(r.value[0]["friend_dynamic"], "wall 9");
    for (const auto& p : r.value) EXPECT_EQ(p["member_name"], dan);

    const auto page2 = wall(dan, 2);
    ASSERT_TRUE(page2.ok());
    ASSERT_EQ(page2.value.size(), 1u);
    EXPECT_EQ(page2.value[0]["friend_id"], first);  // the 11th newest, with its comment
    EXPECT_EQ(page2.value[0]["comment"][0]["content"], "ann on dan");
    EXPECT_EQ(page2.value[0]["friend_photos"], "w.jpg");
}

TEST_F(FriendCircleClientPeer, LikeAndTakeItBack) {
    const std::string id = post(kBob, "like me", 100);
    ASSERT_TRUE(like(id, true).ok());
    EXPECT_EQ(lastRequest("showlike")["body"],
              std::string("membername=") + kAnn + "&storeid=" + kStore + "&friendid=" + id + "&showtag=1");
    EXPECT_EQ(postRecord(id)["likes"], Value::array({kAnn}));
    ASSERT_TRUE(like(id, false).ok());
    EXPECT_EQ(lastRequest("showlike")["form"]["showtag"], "0");
    EXPECT_EQ(postRecord(id)["likes"], Value::array());
    // An id without a post is answered with a refusal, which reads as fail and not as a network or
    // parse failure.
    EXPECT_EQ(like("999999", true).failure, F::fail);
}

TEST_F(FriendCircleClientPeer, CommentAndReplyBodiesAreEncodedInOrder) {
    const std::string id = post(kBob, "talk", 100);
    // byName, byNickname and commentId stay unset here. The client still sends their fields, with
    // the text "(null)" percent-encoded as %28null%29, so the body has the same fields in the same
    // order as a reply's.
    api::CircleComment plain;
    plain.memberName = kAnn;
    plain.friendId = id;
    plain.commentType = "0";
    // Left unencoded, this text would end the content field at "&" and add a second membername.
    // The space and the Chinese character check the rest of the encoding: %20 rather than "+", and
    // the three UTF-8 bytes E5 A5 BD.
    plain.content = "a&membername=x 好";
    // On success the value carries the new comment's id, which the reply below passes as its
    // commentId.
    const auto first = await<std::optional<std::string>>([&](auto done) { client.comment(plain, kStore, done); });
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.value);
    EXPECT_EQ(lastRequest("comment")["body"],
              std::string("membername=") + kAnn + "&storeid=" + kStore + "&byname=%28null%29&bynickname=%28null%29" +
                  "&friendid=" + id + "&commentid=%28null%29&comment_type=0" +
                  "&content=a%26membername%3Dx%20%E5%A5%BD&tag=insert");

    api::CircleComment reply;
    reply.memberName = kBob;
    reply.friendId = id;
    reply.commentType = "1";
    reply.commentId = *first.value;
    reply.byName = kAnn;
    reply.byNickname = "Ann";
    reply.content = "back";
    const auto second = await<std::optional<std::string>>([&](auto done) { client.comment(reply, kStore, done); });
    ASSERT_TRUE(second.ok());
    const Value form = lastRequest("comment")["form"];
    EXPECT_EQ(form["byname"], kAnn);
    EXPECT_EQ(form["bynickname"], "Ann");
    EXPECT_EQ(form["commentid"], *first.value);
    // Read from the server's own record, not from a reply, so this shows what was stored after
    // decoding.
    const Value comments = postRecord(id)["comments"];
    ASSERT_EQ(comments.size(), 2u);
    EXPECT_EQ(comments[0]["content"], "a&membername=x 好");  // arrives as typed
    EXPECT_EQ(comments[0]["comment_type"], "0");
    EXPECT_EQ(comments[0]["by_name"], Value());  // "(null)" read as no value
    EXPECT_EQ(comments[1]["comment_type"], "1");
    EXPECT_EQ(comments[1]["by_name"], kAnn);
    EXPECT_EQ(comments[1]["by_nickname"], "Ann");
}

TEST_F(FriendCircleClientPeer, DeletionsAreSignedAndTakenOnlyFromTheAuthor) {
    const std::string id = post(kAnn, "mine", 100);
    const std::string own = comment(id, kAnn, "own");
    const std::string bobs = comment(id, kBob, "bob's");
    // The key is a parameter so that the same call can be made with a right and a wrong one; the
    // post is always the one created above.
    const auto del = [&](const std::string& member, const std::string& commentId, const std::string& key) {
        return await<api::Done>([&](auto done) { client.deleteComment(member, id, commentId, key, done); });
    };
    // Ann's key is valid here, so only the authorship of the comment can cause the refusal. Both
    // refused calls come before the accepted one, while the comments they name still exist.
    EXPECT_EQ(del(kAnn, bobs, annKey()).failure, F::fail);  // another's comment
    EXPECT_EQ(del(kAnn, own, "not-the-key").failure, F::fail);
    ASSERT_TRUE(del(kAnn, own, annKey()).ok());
    const Value form = lastRequest("comment")["form"];
    EXPECT_EQ(form["tag"], "del");
    EXPECT_EQ(form["key"], annKey());
    EXPECT_FALSE(form["sign"].get<std::string>().empty());
    // Two comments were made and one was deleted, so the single one left also shows that the
    // refused calls removed nothing.
    EXPECT_EQ(postRecord(id)["comments"].size(), 1u);

    const std::string bobsPost = post(kBob, "his", 100);
    // Deletes as kAnn in each call. Deleting a post is a GET whose signature travels in the query
    // as encrypt, while deleting a comment posts a form with sign.
    const auto delPost = [&](const std::string& postId, const std::string& key) {
        return await<api::Done>([&](auto done) { client.deletePost(kAnn, kStore, postId, key, done); });
    };
    EXPECT_EQ(delPost(bobsPost, annKey()).failure, F::fail);
    EXPECT_EQ(delPost(id, "").failure, F::fail);
    ASSERT_TRUE(delPost(id, annKey()).ok());
    const Value q = lastRequest("del_friendid");
    EXPECT_EQ(q["method"], "GET");
    EXPECT_EQ(q["query"]["membername"], kAnn);
    EXPECT_EQ(q["query"]["friendid"], id);
    EXPECT_FALSE(q["query"]["encrypt"].get<std::string>().empty());
    EXPECT_TRUE(postRecord(id).is_null());
    EXPECT_FALSE(postRecord(bobsPost).is_null());
}

TEST_F(FriendCircleClientPeer, FailingRepliesRead) {
    const std::string id = post(kBob, "x", 100);
    // One server fault and the failure each kind of call must report for it.
    struct Row {
        const char* mode;
        F feed, like;
    };
    // The calls differ only for noDatas: a list cannot do without its rows, while a like needs
    // none and still succeeds. A status of 500 reads as network, the same as no connection at all.
    const Row rows[] = {{"refuse", F::fail, F::fail}, {"notJSON", F::notJson, F::notJson},
                        {"noDatas", F::noDatas, F::none}, {"status500", F::network, F::network}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        // Feed and wall share the operation get_info, so this one fault covers both.
        ASSERT_TRUE(server().setFault("api_friendgroup", "get_info", row.mode));
        ASSERT_TRUE(server().setFault("api_friendgroup", "showlike", row.mode));
        EXPECT_EQ(feed(kAnn, 1).failure, row.feed);
        EXPECT_EQ(wall(kAnn, 2).failure, row.feed);
        EXPECT_EQ(like(id, true).failure, row.like);
    }
    server().clearFaults();
    // Nothing is expected to listen on this port, so the calls end without any HTTP reply. The
    // faults are cleared first and play no part in the result.
    useRoot("http://127.0.0.1:1/");
    EXPECT_EQ(feed(kAnn, 1).failure, F::network);
    EXPECT_EQ(wall(kAnn, 1).failure, F::network);
}

// A JPEG-shaped body: SOI, the filler, EOI.
platform::Data jpegLike(std::size_t filler, std::uint8_t seed) {
    platform::Data d{0xFF, 0xD8, 0xFF, 0xE0};
    // The bytes step by 7 and wrap at 256: with seed 9 they run 9, 16, 23 and, at i = 36, 261
    // becomes 5. Different seeds keep the two photos distinguishable.
    for (std::size_t i = 0; i < filler; ++i) d.push_back(std::uint8_t(seed + i * 7));
    d.push_back(0xFF);
    d.push_back(0xD9);
    return d;
}

// Blocks until the reply or the timeout. Any status but 200 gives empty data, so a failed download
// can never equal a photo.
platform::Data fetch(const std::string& url) {
    platform::net::HTTPRequest request(url);
    request.setTimeOutSeconds(5);
    request.startSynchronous();
    return request.responseStatusCode() == 200 ? request.responseData() : platform::Data{};
}

TEST_F(FriendCircleClientPeer, PublishSendsPhotosAsBracketedHexAndTheServerServesThemBack) {
    EXPECT_EQ(api::FriendCircleClient::bracketedHex({}), "<>");
    // Hex digits are grouped by four bytes with a space between groups. Five bytes give one full
    // group and "b1"; the eight bytes below give two groups and no trailing space.
    EXPECT_EQ(api::FriendCircleClient::bracketedHex({0xFF, 0xD8, 0x00, 0x0A, 0xB1}), "<ffd8000a b1>");
    EXPECT_EQ(api::FriendCircleClient::bracketedHex({1, 2, 3, 4, 5, 6, 7, 8}), "<01020304 05060708>");

    api::CirclePost text;
    text.memberName = kAnn;
    text.storeId = kStore;
    text.text = "今天 & tomorrow";
    const auto plain = await<api::Done>([&](auto done) { client.publish(text, done); });
    ASSERT_TRUE(plain.ok()) << plain.errorText;
    // Without photos there is no photos field at all, while the empty place is still sent and both
    // type fields are 0.
    EXPECT_EQ(lastRequest("set_info")["body"],
              std::string("membername=") + kAnn + "&storeid=" + kStore +
                  "&dynamic=%E4%BB%8A%E5%A4%A9%20%26%20tomorrow&place=&text_type=0&dynamic_type=0&client=ios");

    api::CirclePost photos = text;
    photos.text = "two photos";
    photos.photos = {jpegLike(5, 1), jpegLike(300, 9)};
    photos.place = "杭州市西湖区";
    photos.longText = true;
    const auto sent = await<api::Done>([&](auto done) { client.publish(photos, done); });
    ASSERT_TRUE(sent.ok()) << sent.errorText;
    const std::string body = lastRequest("set_info")["body"].get<std::string>();
    const std::string first = "photos%5B%5D=" + platform::net::HTTPRequest::percentEncode(
                                                    api::FriendCircleClient::bracketedHex(photos.photos[0]));
    // The field name photos[] is repeated once per photo, in order. The second is matched only by
    // its start: the four leading bytes ffd8ffe0, the group space as %20, then its seed 09.
    EXPECT_NE(body.find("&dynamic=two%20photos&" + first + "&photos%5B%5D=%3Cffd8ffe0%2009"), std::string::npos) << body;
    EXPECT_NE(body.find("&text_type=1&dynamic_type=1&client=ios"), std::string::npos);

    // The wall lists the post; each photo comes back byte for byte from its member's folder.
    const auto wall = feed(kAnn, 1);
    // Despite its name, the local wall holds page 1 of the friend feed, and it hides the helper
    // wall for the rest of this case.
    ASSERT_TRUE(wall.ok());
    const Value newest = wall.value[0];
    EXPECT_EQ(newest["friend_dynamic"], "two photos");
    EXPECT_EQ(newest["friend_place"], "杭州市西湖区");
    EXPECT_EQ(newest["text_type"], "1");
    EXPECT_EQ(newest["dynamic_type"], "1");
    const std::string names = newest["friend_photos"].get<std::string>();
    // The names come joined by a comma in the order sent. With two photos, the text before the
    // comma is the first name and all after it the second.
    const auto comma = names.find(',');
    ASSERT_NE(comma, std::string::npos);
    const std::string folder = server().serverRoot() + "data/upload/mobile/friendgroup/" +
                               newest["member_id"].get<std::string>() + "/";
    EXPECT_EQ(fetch(folder + names.substr(0, comma)), photos.photos[0]);
    EXPECT_EQ(fetch(folder + names.substr(comma + 1)), photos.photos[1]);
    EXPECT_TRUE(fetch(folder + "..%2F..%2Ffriendcircle.sqlite").empty());

    // Not a JPEG, another store, or nothing at all: refused, nothing kept.
    const std::size_t before = server().circleRecord()["posts"].size();
    // Each of the three copies an accepted post and spoils one thing, so the refusal can be put
    // down to that change alone.
    api::CirclePost bad = photos;
    bad.photos = {platform::Data{'G', 'I', 'F', '8'}};
    api::CirclePost otherStore = text;
    otherStore.storeId = "999999";
    api::CirclePost empty = text;
    empty.text.clear();
    for (const auto* p : {&bad, &otherStore, &empty}) {
        const auto r = await<api::Done>([&](auto done) { client.publish(*p, done); });
        EXPECT_EQ(r.failure, F::fail);
    }
    EXPECT_EQ(server().circleRecord()["posts"].size(), before);
    // Changed last, because the checks above still need the real server.
    useRoot("http://127.0.0.1:1/");
    EXPECT_EQ(await<api::Done>([&](auto done) { client.publish(text, done); }).failure, F::network);
}

TEST_F(FriendCircleClientPeer, ComplaintPageAddressEncodesItsValues) {
    const std::string address = api::FriendCircleClient::complaintAddress(kAnn, "a&b=c", "17", kStore);
    EXPECT_EQ(address, server().serverRoot() + "mobile.php?s=/Complain/index&accuser_name=" + kAnn +
                           "&accused_name=a%26b%3Dc&oid=17&store_id=" + kStore);
    platform::net::HTTPRequest request(address);
    request.startSynchronous();
    EXPECT_EQ(request.responseStatusCode(), 200);
    // The page shows the name HTML-escaped, so finding "a&amp;b=c" means the value was decoded
    // from the address whole and not cut at its "&".
    EXPECT_NE(request.responseString().find("a&amp;b=c"), std::string::npos);
    // back() is the latest request of any kind, so no other call may come between the page load
    // and this line.
    const Value q = server().requests().back()["query"];
    EXPECT_EQ(q["accused_name"], "a&b=c");
    EXPECT_EQ(q["oid"], "17");
}

}  // namespace
