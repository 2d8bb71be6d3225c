/*
 * Sends real HTTP requests to a server inside the test process and checks both what arrived there
 * and what the request object reports. Handlers are registered before the server starts; they
 * record the request or park at a gate that keeps the reply back. startSynchronous blocks the test
 * thread until the exchange ends, so the time-out and the cancel are brought about from a second
 * thread. An exchange that ends without a reply leaves the status code at 0 and is told apart by
 * its error description.
 */
#include "platform/net/HTTPRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/FakeHTTPServer.h"
#include "support/Signal.h"
#include "support/TestCertificates.h"
#include "platform/Clock.h"

using platform::net::HTTPRequest;
namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the six X characters in place and creates the folder, so it needs a writable
// string of its own.
std::string makeTempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kq-net-XXXXXX").string();
    return mkdtemp(tmpl.data());
}

// Stream buffer iterators copy the bytes as they are, white space included. A file that cannot be
// opened reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HTTPRequestTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    // The gate opens before the server stops, because a handler may still be parked at it when a
    // test ends. The folder goes last.
    void TearDown() override {
        gate_.open();
        fake_.stop();
        fs::remove_all(dir_);
    }
    kqtest::FakeHTTPServer fake_;
    kqtest::Gate gate_;
    std::string dir_;
};

TEST_F(HTTPRequestTest, SendsMethodHeadersAndBodyAndReadsTheReply) {
    struct Seen {
        std::string method, body, contentType, custom;
    };
    std::mutex m;
    Seen seen;
    // Runs on a thread of the server, hence the mutex around seen. One handler serves all four
    // methods and stores the method that arrived, which shows that the request used the one it was
    // given.
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(m);
        seen = {req.method, req.body, req.get_header_value("Content-Type"),
                req.get_header_value("X-Custom")};
        res.status = 201;
        res.set_header("X-Reply", "yes");
        res.set_content("{\"ok\":true}", "application/json");
    };
    fake_.server().Get("/r", record);
    fake_.server().Post("/r", record);
    fake_.server().Put("/r", record);
    fake_.server().Delete("/r", record);
    fake_.start();

    struct Case {
        std::string method, body;
    };
    for (const Case& c : {Case{"GET", ""}, Case{"POST", "{\"a\":1}"}, Case{"PUT", "x=1&y=2"},
                          Case{"DELETE", ""}}) {
        SCOPED_TRACE(c.method);
        HTTPRequest r(fake_.baseURL() + "/r");
        r.setRequestMethod(c.method);
        r.addRequestHeader("Content-Type", "application/json");
        r.addRequestHeader("X-Custom", "one");
        r.addRequestHeader("x-custom", "two");  // replaces, case-insensitively
        r.setPostBody(platform::dataFromString(c.body));
        r.startSynchronous();
        EXPECT_FALSE(r.failed()) << r.errorDescription();
        EXPECT_EQ(r.responseStatusCode(), 201);
        EXPECT_EQ(r.responseString(), "{\"ok\":true}");
        // The server sent this header as X-Reply: reply headers are found whatever their case.
        EXPECT_EQ(r.responseHeader("x-reply"), "yes");
        std::lock_guard lock(m);
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.body, c.body);
        EXPECT_EQ(seen.custom, "two");
    }
}

TEST_F(HTTPRequestTest, RefusedPortIsAConnectionFailureWithoutStatus) {
    // Starting and stopping the server yields a port number that was free a moment ago, without
    // fixing one in the test.
    fake_.start();
    std::string url = fake_.baseURL() + "/x";
    fake_.stop();  // the port is free again: nothing listens
    HTTPRequest r(url);
    r.startSynchronous();
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.errorDescription(), HTTPRequest::kConnectionFailureDescription);
    EXPECT_EQ(r.responseStatusCode(), 0);
}

// The gate holds back every reply, so only the clock can end an attempt. One retry after the first
// time-out makes two arrivals, and the second time-out is final.
TEST_F(HTTPRequestTest, TimeOutFollowsTheClockAndRepeatsOnce) {
    platform::ScopedManualClock clock;
    kqtest::Counter arrived;
    fake_.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        arrived.increment();
        gate_.pass();
        res.set_content("late", "text/plain");
    });
    fake_.start();

    std::thread advancer([&] {
        for (int n = 1; n <= 2; ++n) {
            // Waiting for the nth arrival makes sure that attempt is under way before time moves.
            // Each step of 41 s passes the limit of 40 s once, so two steps are needed for the two
            // attempts.
            ASSERT_TRUE(arrived.waitFor(n));
            clock->advanceSeconds(41);
        }
    });
    HTTPRequest r(fake_.baseURL() + "/slow");
    r.setTimeOutSeconds(40);
    r.setNumberOfTimesToRetryOnTimeout(1);
    r.startSynchronous();
    advancer.join();
    EXPECT_TRUE(r.timedOut());
    EXPECT_EQ(r.errorDescription(), HTTPRequest::kTimedOutDescription);
    EXPECT_EQ(r.responseStatusCode(), 0);
    EXPECT_EQ(arrived.value(), 2);
}

TEST_F(HTTPRequestTest, CancelFromAnotherThreadEndsTheExchange) {
    kqtest::Counter arrived;
    fake_.server().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
        arrived.increment();
        gate_.pass();
        res.set_content("late", "text/plain");
    });
    fake_.start();
    HTTPRequest r(fake_.baseURL() + "/hold");
    r.setTimeOutSeconds(0);
    std::thread canceller([&] {
        // The cancel waits until the handler has been entered, so it meets an exchange that is
        // waiting for its reply and not one that has yet to begin.
        ASSERT_TRUE(arrived.waitFor(1));
        r.cancel();
    });
    r.startSynchronous();
    canceller.join();
    EXPECT_TRUE(r.isCancelled());
    EXPECT_EQ(r.errorDescription(), HTTPRequest::kCancelledDescription);
    EXPECT_EQ(r.responseStatusCode(), 0);
}

TEST_F(HTTPRequestTest, MultipartUploadCarriesFileAndValuesWithProgress) {
    std::string content(300000, 'u');
    std::string path = dir_ + "/up.bin";
    std::ofstream(path, std::ios::binary) << content;
    std::string got, gotName, gotValue;
    fake_.server().Post("/up", [&](const httplib::Request& req, httplib::Response& res) {
        got = req.get_file_value("file").content;
        gotName = req.get_file_value("file").filename;
        gotValue = req.get_file_value("note").content;
        res.set_content("{}", "application/json");
    });
    fake_.start();

    std::uint64_t lastAmount = 0, lastTotal = 0;
    int calls = 0;
    HTTPRequest r(fake_.baseURL() + "/up");
    r.setRequestMethod("POST");
    r.addFile(path, "file");
    r.addPostValue("note", "hello");
    // Progress may never run backwards or pass the total, and the last call has to report the
    // whole body as sent.
    r.setUploadProgressHandler([&](std::uint64_t a, std::uint64_t t) {
        EXPECT_LE(a, t);
        EXPECT_GE(a, lastAmount);
        lastAmount = a;
        lastTotal = t;
        ++calls;
    });
    r.startSynchronous();
    EXPECT_EQ(r.responseStatusCode(), 200);
    EXPECT_EQ(got, content);
    // The server sees only the last component of the path as the file name, not the folder.
    EXPECT_EQ(gotName, "up.bin");
    EXPECT_EQ(gotValue, "hello");
    EXPECT_GT(calls, 0);
    EXPECT_EQ(lastAmount, lastTotal);
    EXPECT_GT(lastTotal, content.size());  // the multipart framing counts too
}

TEST_F(HTTPRequestTest, DownloadResumesAPartialFileAndKeepsErrorBodiesInMemory) {
    std::string content;
    // The letters repeat every 26 bytes, so a resume at a wrong offset nearly always shows: byte
    // 40000 has to be 'm', as 40000 % 26 is 12.
    for (int i = 0; i < 100000; ++i) content.push_back(char('a' + i % 26));
    std::string range;
    fake_.server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
        range = req.get_header_value("Range");
        res.set_content(content, "application/octet-stream");  // the server applies the range
    });
    fake_.server().Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"error\":\"not here\"}", "application/json");
    });
    fake_.start();

    std::string dest = dir_ + "/down.bin";
    // Plants the first 40000 bytes where an interrupted download would have left them. The unnamed
    // stream closes at the end of the statement, so the bytes are on disk before the request looks
    // for them.
    std::ofstream(HTTPRequest::temporaryDownloadPath(dest), std::ios::binary)
        << content.substr(0, 40000);
    std::uint64_t lastAmount = 0, lastTotal = 0;
    HTTPRequest r(fake_.baseURL() + "/file");
    r.setDownloadDestinationPath(dest);
    r.setAllowResumeForFileDownloads(true);
    r.setDownloadProgressHandler([&](std::uint64_t a, std::uint64_t t) {
        lastAmount = a;
        lastTotal = t;
    });
    r.startSynchronous();
    EXPECT_FALSE(r.failed()) << r.errorDescription();
    EXPECT_EQ(r.responseStatusCode(), 206);
    EXPECT_EQ(range, "bytes=40000-");
    EXPECT_TRUE(readFile(dest) == content);
    // The partial file is gone once the download is complete, and the content is at the
    // destination.
    EXPECT_FALSE(fs::exists(HTTPRequest::temporaryDownloadPath(dest)));
    // Progress counts the bytes already on disk: it ends at 100000 of 100000, not at the 60000
    // that were fetched.
    EXPECT_EQ(lastAmount, content.size());
    EXPECT_EQ(lastTotal, content.size());

    std::string dest2 = dir_ + "/missing.bin";
    HTTPRequest missing(fake_.baseURL() + "/missing");
    missing.setDownloadDestinationPath(dest2);
    missing.startSynchronous();
    // An error reply does not become the downloaded file: its body is read through responseString
    // and the destination is not created.
    EXPECT_EQ(missing.responseStatusCode(), 404);
    EXPECT_EQ(missing.responseString(), "{\"error\":\"not here\"}");
    EXPECT_FALSE(fs::exists(dest2));
}

TEST_F(HTTPRequestTest, HttpsAlwaysVerifiesCertificateAndHostName) {
    auto certs = kqtest::makeTestCertificates(dir_ + "/pki");
    ASSERT_TRUE(certs.ok);
    kqtest::FakeHTTPServer tls(certs.serverCert, certs.serverKey);
    tls.server().Get("/s", [](const httplib::Request& req, httplib::Response& res) {
        // Echoes the Host header, so the test can see which name the request sent.
        res.set_content(req.get_header_value("Host"), "text/plain");
    });
    tls.start();
    std::string port = std::to_string(tls.port());

    struct Case {
        const char* name;
        std::string url;
        bool trustCA;
        std::string hostHeader;
        bool succeeds;
        std::string serverName = "";
    };
    const Case cases[] = {
        {"trusted name", "https://localhost:" + port + "/s", true, "", true},
        {"unknown authority", "https://localhost:" + port + "/s", false, "", false},
        {"name mismatch", "https://127.0.0.1:" + port + "/s", true, "", false},
        {"ip with Host name", "https://127.0.0.1:" + port + "/s", true, "localhost", true},
        {"ip with server name", "https://127.0.0.1:" + port + "/s", true, "", true, "localhost"},
        {"server name wins over Host", "https://127.0.0.1:" + port + "/s", true, "127.0.0.1", true, "localhost"},
        {"wrong server name", "https://127.0.0.1:" + port + "/s", true, "", false, "other.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trusted file is a static setting shared by all requests, so each case sets it anew
        // and the test clears it at the end.
        HTTPRequest::setTrustedCertificatesFile(c.trustCA ? certs.caCert : "");
        HTTPRequest r(c.url);
        if (!c.hostHeader.empty()) r.addRequestHeader("Host", c.hostHeader);
        r.setServerName(c.serverName);
        r.startSynchronous();
        if (c.succeeds) {
            EXPECT_EQ(r.responseStatusCode(), 200) << r.errorDescription();
            // rfind from position 0 tests for a prefix, as a port may follow the name. It holds
            // for the server name cases too, so that name also replaces the Host header, even one
            // set explicitly.
            EXPECT_EQ(r.responseString().rfind("localhost", 0), 0u);
        } else {
            EXPECT_EQ(r.responseStatusCode(), 0);
            // A certificate that is refused reports the same description as a port where nothing
            // listens.
            EXPECT_EQ(r.errorDescription(), HTTPRequest::kConnectionFailureDescription);
        }
    }
    HTTPRequest::setTrustedCertificatesFile("");
}

}  // namespace
