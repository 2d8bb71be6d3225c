// The service's REST file store over HTTP: uploads under a granted token, share secrets,
// "Accept", byte ranges, server-made thumbnails, and a body too large to be held in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "peers/messaging/MessagingService.h"
#include "platform/Value.h"
#include "platform/foundation/FileIO.h"
#include "platform/media/UIImage.h"
#include "platform/net/HTTPRequest.h"

namespace {

namespace fs = std::filesystem;
using peers::MessagingService;
using platform::Data;
using platform::Value;
using platform::net::HTTPRequest;

// Runs one messaging service for the whole suite and drives its file store over loopback HTTP.
// Suite setup has to come first: it starts the service, creates accounts in two applications,
// trades their passwords for bearer tokens and makes the temporary folder that the helpers write
// to. A test generates predictable bytes, writes them to that folder, uploads the file and keeps
// the uuid and share secret from the reply. Later fetches put the uuid in the path and the secret
// in a header, and compare status, headers and bytes with what was sent.
constexpr const char* kApp = "acme/files";

// Deterministic bytes, so a download can be compared with a freshly known original. Index 0 gives
// 0, index 1 gives 131, and index 2 gives 262 & 0xff = 6. Without the i / 977 term the bytes would
// repeat every 256; the term adds one more every 977 bytes, so data taken from a wrong offset is
// likelier to differ.
Data pattern(std::size_t size) {
    Data data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131 + i / 977) & 0xff);
    return data;
}

// What a test keeps from an upload: uuid completes the download path, and secret goes back in the
// "share-secret" header.
struct Stored {
    std::string uuid, secret, uri;
};

// The state is static because gtest builds a new fixture object for each test, while the service,
// tokens and folder have to outlive them.
class FileStore : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service = new MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        // An account name joins organisation and application with '#' and the user with '_', while
        // REST paths use '/': "acme#files_u" is user "u" of "acme/files".
        ASSERT_TRUE(service->createAccount("acme#files_u", "pw-u"));
        ASSERT_TRUE(service->createAccount("other#app_v", "pw-v"));
        token = grant("acme/files", "u", "pw-u");
        // A genuine token, but of another application, for the case where a valid login must still
        // be refused.
        otherToken = grant("other/app", "v", "pw-v");
        // grant() reports failure as an empty string. Checking here keeps a failed login from
        // showing up later as puzzling 401 answers.
        ASSERT_FALSE(token.empty());
        ASSERT_FALSE(otherToken.empty());
        // The process id keeps test programs running at the same time out of each other's folder.
        folder = new fs::path(fs::temp_directory_path() / ("filestore-" + std::to_string(::getpid())));
        fs::create_directories(*folder);
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the teardown.
        fs::remove_all(*folder, ec);
        delete folder;
    }

    // Needs a started service, since the port is read from it on each call. The result ends in a
    // slash, so callers append the application without a leading one.
    static std::string base() { return "http://127.0.0.1:" + std::to_string(service->httpPort()) + "/"; }

    // Exchanges a password for a token. The status is not looked at: a reply that is not JSON, or
    // has no "access_token", gives the empty string.
    static std::string grant(const std::string& app, const std::string& user, const std::string& password) {
        HTTPRequest request(base() + app + "/token");
        request.setRequestMethod("POST");
        request.addRequestHeader("Content-Type", "application/json");
        request.setPostBody(platform::dataFromString(
            platform::toJSONString(Value{{"grant_type", "password"}, {"username", user}, {"password", password}})));
        request.startSynchronous();
        const auto reply = platform::parseJSON(request.responseString());
        return reply && reply->contains("access_token") ? (*reply)["access_token"].get<std::string>() : "";
    }

    // Writing the same name again replaces the file, which is fine for store() because each upload
    // has finished before the next write. The check is an EXPECT since gtest's ASSERT macros
    // cannot be used in a function that returns a value.
    static std::string writeFile(const std::string& name, const Data& data) {
        const std::string path = (*folder / name).string();
        EXPECT_TRUE(platform::writeFileAtomically(path, data));
        return path;
    }

    // POSTs the file; the status and the reply.
    static std::pair<long, Value> upload(const std::string& path, const std::string& bearer,
                                         bool restricted = true) {
        HTTPRequest request(base() + kApp + "/chatfiles");
        request.setRequestMethod("POST");
        request.addFile(path, "file");
        request.setTimeOutSeconds(60);
        // An empty bearer leaves the header out altogether, which makes "no token" a different
        // request from "bad token".
        if (!bearer.empty()) request.addRequestHeader("Authorization", "Bearer " + bearer);
        request.addRequestHeader("restrict-access", restricted ? "true" : "false");
        request.startSynchronous();
        // A reply that is not JSON becomes an empty Value, so the caller can still check the
        // status.
        return {request.responseStatusCode(), platform::parseJSON(request.responseString()).value_or(Value())};
    }

    // Uploads with the suite's own token and expects success; tests of refused uploads call
    // upload() directly.
    static Stored store(const Data& data, bool restricted = true) {
        const auto [status, reply] = upload(writeFile("upload.bin", data), token, restricted);
        EXPECT_EQ(status, 200) << reply.dump();
        // One file is sent per request, so the last entity is the one just stored.
        const auto& entity = reply["entities"].back();
        return {entity["uuid"].get<std::string>(), entity["share-secret"].get<std::string>(),
                reply["uri"].get<std::string>()};
    }

    struct Reply {
        long status = 0;
        Data body;
        std::string contentRange;
    };
    // Sends no bearer token by itself: what the server sees of the caller's rights is just the
    // headers passed in.
    static Reply fetch(const std::string& uuid, const std::vector<std::pair<std::string, std::string>>& headers) {
        HTTPRequest request(base() + kApp + "/chatfiles/" + uuid);
        for (const auto& [name, value] : headers) request.addRequestHeader(name, value);
        request.startSynchronous();
        return {request.responseStatusCode(), request.responseData(), request.responseHeader("Content-Range")};
    }

    static MessagingService* service;
    static std::string token, otherToken;
    static fs::path* folder;
};

MessagingService* FileStore::service = nullptr;
std::string FileStore::token;
std::string FileStore::otherToken;
fs::path* FileStore::folder = nullptr;

TEST_F(FileStore, UploadNeedsATokenOfAUserOfTheApplication) {
    const std::string path = writeFile("small.bin", pattern(100));
    for (const auto& bearer : {std::string(), std::string("not-a-token"), otherToken})
        EXPECT_EQ(upload(path, bearer).first, 401) << "bearer '" << bearer << "'";

    const auto [status, reply] = upload(path, token);
    ASSERT_EQ(status, 200) << reply.dump();
    // The uri is the address of the collection, without the uuid; fetch() appends the uuid to the
    // same address.
    EXPECT_EQ(reply["uri"], base() + kApp + "/chatfiles");
    ASSERT_TRUE(reply["entities"].is_array());
    const auto& entity = reply["entities"].back();
    EXPECT_FALSE(entity["uuid"].get<std::string>().empty());
    EXPECT_FALSE(entity["share-secret"].get<std::string>().empty());
}

TEST_F(FileStore, DownloadHonoursTheShareSecretAndAccept) {
    const Data data = pattern(70000);
    const Stored restricted = store(data, true);
    const Stored open = store(data, false);
    struct Case {
        const char* what;
        // A reference to one of the two locals, or in the last row to a temporary, whose life the
        // brace initialization extends to that of the array.
        const Stored& file;
        std::vector<std::pair<std::string, std::string>> headers;
        long status;
    };
    const Case cases[] = {
        {"restricted, right secret", restricted, {{"share-secret", restricted.secret}}, 200},
        {"restricted, no secret", restricted, {}, 401},
        {"restricted, another file's secret", restricted, {{"share-secret", open.secret}}, 401},
        {"open, no secret", open, {}, 200},
        {"octet-stream accepted", open, {{"Accept", "application/octet-stream"}}, 200},
        {"anything accepted", open, {{"Accept", "text/html, */*;q=0.1"}}, 200},
        {"only html accepted", open, {{"Accept", "text/html"}}, 406},
        {"unknown file", Stored{"0badf11e-0000-4000-8000-000000000000", "", ""}, {}, 404},
    };
    for (const auto& c : cases) {
        const auto reply = fetch(c.file.uuid, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what;
        // Only a 200 carries the file, so the other answers are judged by status alone.
        if (c.status == 200) {
            EXPECT_EQ(reply.body, data) << c.what;
        }
    }
}

TEST_F(FileStore, ByteRangesAnswerThePartAsked) {
    const Data data = pattern(5000);
    const Stored file = store(data);
    struct Case {
        const char* range;
        long status;
        std::size_t first, last;  // inclusive, for 206
        const char* contentRange;
    };
    // The file has 5000 bytes, so its last index is 4999. An end beyond that is cut to 4999; "-5"
    // means the last five bytes, 5000 - 5 = 4995 to 4999. A start at 5000 or a reversed range gets
    // 416 with the bare size, and a unit other than bytes gets 400 with no Content-Range.
    const Case cases[] = {
        {"bytes=4000-", 206, 4000, 4999, "bytes 4000-4999/5000"},
        {"bytes=10-19", 206, 10, 19, "bytes 10-19/5000"},
        {"bytes=4990-9999", 206, 4990, 4999, "bytes 4990-4999/5000"},
        {"bytes=-5", 206, 4995, 4999, "bytes 4995-4999/5000"},
        {"bytes=5000-", 416, 0, 0, "bytes */5000"},
        {"bytes=20-10", 416, 0, 0, "bytes */5000"},
        {"lines=1-2", 400, 0, 0, ""},
    };
    for (const auto& c : cases) {
        const auto reply = fetch(file.uuid, {{"share-secret", file.secret}, {"Range", c.range}});
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.contentRange, c.contentRange) << c.range;
        if (c.status == 206) {
            // The table's last index is inclusive and the iterator range is half open, hence the +
            // 1: 10-19 compares ten bytes.
            EXPECT_EQ(reply.body, Data(data.begin() + long(c.first), data.begin() + long(c.last) + 1)) << c.range;
        }
    }
}

TEST_F(FileStore, ThumbnailIsAScaledJPEGOfAPictureOnly) {
    // Three bytes per pixel, 1,440,000 in all.
    std::vector<std::uint8_t> rgb(800 * 600 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i % 251);
    const Data jpeg = platform::UIImage(800, 600, rgb).JPEGRepresentation(0.9);
    const Stored picture = store(jpeg);

    const auto thumb = fetch(picture.uuid, {{"share-secret", picture.secret}, {"thumbnail", "true"}});
    ASSERT_EQ(thumb.status, 200);
    auto image = platform::UIImage::imageWithData(thumb.body);
    ASSERT_TRUE(image);
    // 800 by 600 shrunk to a quarter: 200 by 150, with the 4:3 shape kept.
    EXPECT_EQ(image->pixelWidth(), 200);
    EXPECT_EQ(image->pixelHeight(), 150);
    // Made once: the second answer is the same file.
    EXPECT_EQ(fetch(picture.uuid, {{"share-secret", picture.secret}, {"thumbnail", "true"}}).body, thumb.body);
    // Without the header the picture itself.
    EXPECT_EQ(fetch(picture.uuid, {{"share-secret", picture.secret}}).body, jpeg);

    // The upload of bytes that are no picture succeeds; only the request for a thumbnail of them
    // is refused.
    const Stored noPicture = store(pattern(3000));
    EXPECT_EQ(fetch(noPicture.uuid, {{"share-secret", noPicture.secret}, {"thumbnail", "true"}}).status, 400);
}

TEST_F(FileStore, ABodyLargerThanTheServerHoldsInMemoryIsStoredWhole) {
    // 12,582,912 bytes, sent and fetched through the same helpers as the small files.
    const Data data = pattern(12 * 1024 * 1024);
    const Stored file = store(data);
    const auto reply = fetch(file.uuid, {{"share-secret", file.secret}});
    EXPECT_EQ(reply.status, 200);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not megabytes of
    // bytes.
    EXPECT_TRUE(reply.body == data) << "sizes " << reply.body.size() << " " << data.size();
}

}  // namespace
