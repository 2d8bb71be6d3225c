/*
 * Checks how the manager chooses server hosts: straight from the configuration when IP access is
 * off, and from an XML document fetched from a resolver when it is on. The fixture points the
 * configuration at a scripted HTTP server and freezes the clock. A test then serves a document,
 * asks for a host by type (1 for IM, 2 for REST) and looks at the host, the expiry time and the
 * number of requests. The request count is what tells an answer taken from memory or the cache
 * file from one that needed a fetch. Between rounds cleanAllServersHosts drops the lists in memory
 * but leaves the cache file in place.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "CoreFixture.h"
#include "FakeService.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/DNS/KQHostModel.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileIO.h"

using kqtest::Reply;

namespace {

// Epoch seconds at which the fixture's clock stands still. Expected expiry times are worked out
// from it: three days are 259200 s, which gives 1700259200.
constexpr double kNow = 1'700'000'000;

// Builds one host entry and leaves out the element of every empty argument, so an empty ip with
// nothing else gives an entry without any address. Values are inserted unescaped. A port may come
// through its own argument or as part of the ip text, and the tests use both forms.
std::string host(const std::string& ip, const std::string& protocol = "", const std::string& domain = "",
                 const std::string& port = "") {
    std::string h = "<host>";
    if (!domain.empty()) h += "<domain>" + domain + "</domain>";
    if (!ip.empty()) h += "<ip>" + ip + "</ip>";
    if (!port.empty()) h += "<port>" + port + "</port>";
    if (!protocol.empty()) h += "<protocol>" + protocol + "</protocol>";
    return h + "</host>";
}

// Puts the three host lists into one document. An empty validBefore still writes its element, just
// without text. Nothing is escaped here, so the caller passes an ampersand in its entity form.
std::string document(const std::string& version, const std::string& validBefore, const std::string& resolver,
                     const std::string& im, const std::string& rest) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><orv><file_version>" + version +
           "</file_version><valid_before>" + validBefore + "</valid_before><resolver><hosts>" + resolver +
           "</hosts></resolver><im><hosts>" + im + "</hosts></im><rest><hosts>" + rest +
           "</hosts></rest></orv>";
}

class HostLists : public kqtest::CoreTest {
protected:
    void SetUp() override {
        kqtest::CoreTest::SetUp();
        config->setEnableIPAccess(true);
        config->setDnsAddress(resolver.hostPort());
    }
    // The one reply answers repeated requests until the next call replaces it. Request counts
    // carry on across calls, which is why tests compare with an earlier count or expect 2 after a
    // second document.
    void serve(const std::string& doc) { resolver.script(kPath, {Reply{200, doc, "text/xml"}}); }
    // Hands the manager a real error slot even when the test passes none, so the call is the same
    // in both cases.
    std::shared_ptr<KQHostModel> get(std::int64_t type, std::shared_ptr<KQError>* e = nullptr) {
        std::shared_ptr<KQError> local;
        return manager->getHostWithType(type, e ? e : &local);
    }
    static constexpr const char* kPath = "/tessavo/server.xml";
    platform::ScopedManualClock clock{kNow};
    kqtest::ScriptedServer resolver;
};

// A URL counts as on a host only with the host's own scheme and address (its IP or its domain,
// either case), with the port as the host names it; it is then moved onto the host's address.
TEST(HostModel, AddressOnHostTakesOnlyTheHostsOwnOrigin) {
    // The ip text already holds its port while the domain has none. A URL that names the domain is
    // therefore rewritten to the ip with 8443.
    KQHostModel both(platform::Value{{"ip", "127.0.0.1:8443"}, {"domain", "rest.example"}, {"protocol", "https"}});
    KQHostModel named(platform::Value{{"domain", "rest.example:8080"}, {"protocol", "http"}});
    // A missing address means the URL is not on the host. The port has to appear just as the host
    // writes it: the ip without 8443 fails, and so does the domain with 8443 added. A slash must
    // follow the host part, so a bare domain or one followed by a question mark fails, while a
    // lone slash is enough. Port 80800 shows that 8080 is not matched as a mere prefix.
    const struct {
        const KQHostModel& host;
        const char* url;
        std::optional<std::string> address;
    } cases[] = {
        {both, "https://127.0.0.1:8443/o/a/chatfiles/1", "https://127.0.0.1:8443/o/a/chatfiles/1"},
        {both, "https://REST.example/o/a/chatfiles/1?x=1", "https://127.0.0.1:8443/o/a/chatfiles/1?x=1"},
        {both, "HTTPS://127.0.0.1:8443/", "https://127.0.0.1:8443/"},
        {both, "http://127.0.0.1:8443/o/a/chatfiles/1", std::nullopt},
        {both, "https://127.0.0.1/o/a/chatfiles/1", std::nullopt},
        {both, "https://rest.example:8443/o/a/chatfiles/1", std::nullopt},
        {both, "https://rest.example.evil/o/a/chatfiles/1", std::nullopt},
        {both, "https://rest.example@evil.example/o/a/chatfiles/1", std::nullopt},
        {both, "https://evil.example/https://rest.example/o", std::nullopt},
        {both, "https://rest.example", std::nullopt},
        {both, "https://rest.example?/o/a", std::nullopt},
        {both, "://rest.example/o", std::nullopt},
        {both, "rest.example/o/a/chatfiles/1", std::nullopt},
        {named, "http://rest.example:8080/o/a/chatfiles/1", "http://rest.example:8080/o/a/chatfiles/1"},
        {named, "http://rest.example/o/a/chatfiles/1", std::nullopt},
        {named, "http://rest.example:80800/o/a/chatfiles/1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.host.addressOnHost(c.url), c.address) << c.url;
}

// Runs without the fixture, so it makes its own temporary home and sets every value it relies on.
// No resolver is set up, as hosts are built from the configured addresses.
TEST(HostListsOff, HostsComeFromTheConfigurationWithoutRequests) {
    kqtest::ScopedTempHome home;
    auto config = KQSDKConfigModel::shareSDKConfig();
    auto manager = KQConfigManager::shareManager();
    config->setEnableIPAccess(false);
    config->setImAddress("10.0.0.5");
    config->setImPort(5223);
    config->setApiAddress("api.example");
    manager->setAppkey("acme#chat");
    std::shared_ptr<KQError> e;
    auto im = manager->getHostWithType(1, &e);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->ip(), "10.0.0.5");
    EXPECT_EQ(im->port(), "5223");
    auto rest = manager->getHostWithType(2, &e);
    EXPECT_EQ(rest->serverPath(), "http://api.example");
    // The appkey becomes two path segments, the hash turning into a slash: acme#chat gives
    // acme/chat.
    EXPECT_EQ(rest->serverAppkeyPath(), "http://api.example/acme/chat");
    // Type 7 stands for no known list, which gives a null host and error 404.
    EXPECT_EQ(manager->getHostWithType(7, &e), nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), 404);
    // The fetch returns its error directly, and null means success. With IP access off it answers
    // KQErrorFailure.
    EXPECT_EQ(manager->fetchHostsFromServer()->errorCode(), KQErrorFailure);
    // A configured number that is no port gives the host none.
    config->setImPort(70000);
    // 70000 is above 65535, the highest TCP port. The host is still returned, only its port text
    // is empty.
    EXPECT_EQ(manager->getHostWithType(1, &e)->port(), "");
    // Leaves a valid port in the shared configuration for whatever uses it next.
    config->setImPort(5222);
}

TEST_F(HostLists, DocumentIsAppliedCachedEncipheredAndReadBack) {
    // The version holds a space, a plus, a hash and an ampersand, all of which have a meaning of
    // their own in a query string. Each list also has one entry that must be dropped: an https
    // host for IM and one without an address for REST.
    std::string doc = document("7 +#&amp;", "1800000000", "",
                               host("10.0.0.1", "https", "im1.example", "5223") +
                                   host("10.0.0.2", "http", "im2.example", "5222"),
                               host("10.0.0.3:8080") + host("") /* neither domain nor ip */);
    serve(doc);
    auto im = get(1);
    ASSERT_TRUE(im);
    EXPECT_EQ(im->domain(), "im2.example");  // the https host is dropped
    EXPECT_EQ(im->port(), "5222");
    EXPECT_EQ(im->urlAppkey(), std::optional<std::string>("acme/chat"));
    // A chosen host leaves its list. Two were listed, the https one was dropped and the other
    // handed out, so none remain.
    EXPECT_TRUE(manager->imServerModel()->hosts().empty());
    auto rest = get(2);
    ASSERT_TRUE(rest);
    // The port came inside the ip text and is still part of the host name.
    EXPECT_EQ(rest->hostName(), "10.0.0.3:8080");
    EXPECT_EQ(rest->serverAppkeyPath(), "http://10.0.0.3:8080/acme/chat");
    EXPECT_TRUE(manager->apiServerModel()->hosts().empty());
    // The entity in the document has been decoded, so the stored version ends in a plain
    // ampersand.
    EXPECT_EQ(manager->xmlVersion(), "7 +#&");
    EXPECT_EQ(manager->xmlOutTime(), "1800000000");
    // One document fills both lists, so asking for a REST host after the IM host sends no second
    // request.
    EXPECT_EQ(resolver.count(kPath), 1);
    auto request = resolver.last(kPath);
    EXPECT_EQ(request.get_param_value("app_key"), "acme#chat");  // sent as %23
    EXPECT_EQ(request.get_param_value("sdk_version"), "2.2.6");
    EXPECT_EQ(request.get_header_value("User-Agent"), "Tessavo-SDK(iOS) 2.2.6");

    auto cached = platform::readFileData(KQConfigManager::sdkDnsPath());
    ASSERT_TRUE(cached);
    // The root element's name cannot be found in the file's bytes, so the cache is not stored as
    // plain text.
    EXPECT_EQ(platform::stringFromData(*cached).find("orv"), std::string::npos);
    // Deciphering gives back the document exactly as received, entity included, not a version
    // rebuilt from the parsed lists.
    EXPECT_EQ(platform::stringFromData(*KQAES256Decrypt(*cached)), doc);

    // After the lists are dropped, the cache is read again: no new request.
    manager->cleanAllServersHosts();
    // The expiry time is dropped together with the lists, while the cache file stays and feeds the
    // next choice.
    EXPECT_EQ(manager->xmlOutTime(), "");
    EXPECT_EQ(get(1)->domain(), "im2.example");
    EXPECT_EQ(resolver.count(kPath), 1);

    // With https admitted, both IM hosts are kept.
    config->setUsingHttps(true);
    // The https filter works while a document is being read in, so the lists have to be dropped
    // and read from the cache again for the new setting to count.
    manager->cleanAllServersHosts();
    get(1);
    // Both hosts were kept this time and get(1) took one, which leaves one.
    EXPECT_EQ(manager->imServerModel()->hosts().size(), 1u);
    EXPECT_EQ(resolver.count(kPath), 1);
    // The next request carries the version the document gave, percent-encoded (raw, its
    // space made the address invalid and no refresh could ever be sent).
    EXPECT_FALSE(manager->fetchHostsFromServer());
    // The test server decodes query values, so an exact match shows that encoding lost nothing.
    EXPECT_EQ(resolver.last(kPath).get_param_value("file_version"), "7 +#&");
}

TEST_F(HostLists, ValidityComesFromValidBeforeOrThreeDays) {
    struct Case {
        std::string validBefore;
        std::string outTime;
    };
    // 1600000000 lies before the frozen time, so it is treated like a missing value and replaced
    // by now plus 259200 s. 1800000000 is still ahead and is taken as it stands.
    for (const Case& c : {Case{"1600000000", "1700259200"}, Case{"", "1700259200"},
                          Case{"1800000000", "1800000000"}}) {
        SCOPED_TRACE(c.validBefore);
        manager->cleanAllServersHosts();
        serve(document("1", c.validBefore, "", host("10.0.0.2"), host("10.0.0.3")));
        ASSERT_FALSE(manager->fetchHostsFromServer());
        EXPECT_EQ(manager->xmlOutTime(), c.outTime);
    }
    // Once the time passes, the next host choice fetches again.
    int before = resolver.count(kPath);
    get(1);
    // The last round left an expiry of 1800000000, still in the future, so the lists in memory are
    // enough.
    EXPECT_EQ(resolver.count(kPath), before);
    // One second past the expiry time.
    clock->setSecondsSince1970(1'800'000'001);
    get(1);
    EXPECT_EQ(resolver.count(kPath), before + 1);
    // A cached document that has expired is used and also fetched again.
    manager->cleanAllServersHosts();
    clock->setSecondsSince1970(1'900'000'000);
    // The cached document ran out at 1800000000, yet it still yields a host.
    EXPECT_TRUE(get(2));
    EXPECT_EQ(resolver.count(kPath), before + 2);
}

// Goes from single failures of one resolver, through a resolver that never answers, to a document
// that names two resolvers of its own.
TEST_F(HostLists, ResolverFailuresAndFailover) {
    struct Case {
        const char* name;
        Reply reply;
        int attempts;
        std::int64_t code;
    };
    // What the reply says decides about another try. A 503 whose body reports a refused connection
    // is final after one request, while a 503 with an empty body is tried three times. A 200 with
    // the wrong content is not repeated either. Code -1 marks a row where any error will do.
    const Case cases[] = {
        {"refused", {503, "{\"error\":\"connection refused\"}"}, 1, KQErrorRequestRefused},
        {"not found", {404, "{\"error\":\"no such server\"}"}, 1, KQErrorFailure},
        {"server errors", {503, ""}, 3, KQErrorFailure},
        {"not the document", {200, "<html/>", "text/html"}, 1, KQErrorInitFailure},
        {"not XML", {200, "{}", "text/plain"}, 1, -1 /* the parser's own code */},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row starts the request count at zero.
        kqtest::ScriptedServer server;
        config->setDnsAddress(server.hostPort());
        manager->cleanAllServersHosts();
        server.script(kPath, {c.reply});
        auto e = manager->fetchHostsFromServer();
        ASSERT_TRUE(e);
        if (c.code >= 0) {
            EXPECT_EQ(e->errorCode(), c.code);
        }
        EXPECT_EQ(server.count(kPath), c.attempts);
    }
    // No reply at all is tried three times.
    kqtest::SilentPort silent;
    config->setDnsAddress(silent.hostPort());
    manager->cleanAllServersHosts();
    EXPECT_EQ(manager->fetchHostsFromServer()->errorCode(), KQErrorFailure);
    EXPECT_EQ(silent.accepted(), 3);
    // A host choice reports the failure (the cache load and the empty list each fetch).
    std::shared_ptr<KQError> e;
    EXPECT_FALSE(get(1, &e));
    EXPECT_EQ(e->errorCode(), KQErrorFailure);

    // Two resolver hosts from a document, both refusing: each is asked once, then the
    // configured resolver is next again.
    kqtest::ScriptedServer a, b;
    config->setDnsAddress(resolver.hostPort());
    manager->cleanAllServersHosts();
    // This document expires 100 s after the frozen time and names a and b as resolvers, so they
    // are next in line for the following fetch.
    serve(document("1", "1700000100", host(a.hostPort()) + host(b.hostPort()), host("10.0.0.2"), host("10.0.0.3")));
    ASSERT_TRUE(get(1));
    for (auto* s : {&a, &b}) s->script(kPath, {Reply{500, "{\"error\":\"connection refused\"}"}});
    // Moves 100 s past the expiry at 1700000100.
    clock->setSecondsSince1970(1'700'000'200);
    EXPECT_EQ(manager->fetchHostsFromServer()->errorCode(), KQErrorRequestRefused);
    EXPECT_EQ(a.count(kPath), 1);
    EXPECT_EQ(b.count(kPath), 1);
    auto resolverList = manager->resolverServerModel();
    // The active host is read while holding the manager's own lock.
    platform::MutexLock lock(manager->dnsLock());
    // With a and b both used up, the list has gone back to the configured resolver.
    EXPECT_EQ(resolverList->activityHost()->hostName(), resolver.hostPort());
}

TEST_F(HostLists, ServerIdKeyAndSwitches) {
    serve(document("1", "1800000000", "", host("10.0.0.2"), host("10.0.0.3")));
    config->setDnsServerId("");
    EXPECT_EQ(manager->fetchHostsFromServer()->errorCode(), KQErrorFailure);
    // A refusal before any request must also leave the fetching flag cleared. The successful fetch
    // below confirms that the manager is not stuck.
    EXPECT_FALSE(manager->isFetchingDns());
    config->setDnsServerId("tessavo");
    EXPECT_FALSE(manager->fetchHostsFromServer());

    manager->setAppkey("");
    // An empty appkey has an error code of its own, unlike the empty server id above.
    EXPECT_EQ(manager->fetchHostsFromServer()->errorCode(), KQErrorConfigInvalidAppKey);
    manager->setAppkey("acme#chat");

    // Off and on again: the lists are empty and the next choice fetches.
    int before = resolver.count(kPath);
    manager->setIsUseIp(false);
    EXPECT_FALSE(config->enableIPAccess());
    EXPECT_FALSE(manager->imServerModel()->haveNextHost());
    manager->setIsUseIp(true);
    EXPECT_TRUE(get(1));
    // The cached document was valid until 1800000000, yet a request is made. Switching IP access
    // off therefore goes further than cleanAllServersHosts, after which the cache would have
    // answered.
    EXPECT_EQ(resolver.count(kPath), before + 1);
}

TEST_F(HostLists, NextHostWalksTheShuffledListThenFetchesANewDocument) {
    serve(document("1", "1800000000", "", host("10.0.0.1") + host("10.0.0.2") + host("10.0.0.3"),
                   host("10.0.0.9")));
    // The order of the hosts is shuffled, so the test gathers them in a set instead of expecting a
    // sequence.
    std::set<std::string> seen;
    std::shared_ptr<KQError> e;
    seen.insert(get(1)->ip());
    seen.insert(manager->getNextHostWithType(1, &e)->ip());
    seen.insert(manager->getNextHostWithType(1, &e)->ip());
    // Three calls giving three different addresses means no host was handed out twice.
    EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(resolver.count(kPath), 1);
    // Served before the next call because the list is now empty. The first document has not
    // expired, so running out of hosts is what causes the fetch.
    serve(document("2", "1800000000", "", host("10.0.0.7"), host("10.0.0.9")));
    auto next = manager->getNextHostWithType(1, &e);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ip(), "10.0.0.7");
    EXPECT_EQ(resolver.count(kPath), 2);
    EXPECT_EQ(manager->getNextHostWithType(9, &e), nullptr);
    EXPECT_EQ(e->errorCode(), 404);
}

TEST_F(HostLists, AsyncNextHostFetchesOffTheCallersQueue) {
    // A resolver that holds its answer until released.
    std::promise<void> arrived, release;
    // A shared future can be copied into the handler, which the server keeps as a copyable
    // function.
    std::shared_future<void> released = release.get_future().share();
    kqtest::FakeHTTPServer held;
    // Blocks the server's thread until the test lets go. The arrival promise can be set once only,
    // so the handler is meant for a single request.
    held.server().Get(kPath, [&, released](const httplib::Request&, httplib::Response& res) {
        arrived.set_value();
        released.wait();
        res.set_content(document("2", "1800000000", "", host("10.0.0.7"), host("10.0.0.9")), "text/xml");
    });
    held.start();
    // A promise throws when it is set a second time. Swallowing that lets the test release the
    // handler itself and the guard below do it again at the end.
    auto releaseOnce = [&] {
        try {
            release.set_value();
        } catch (const std::future_error&) {
        }
    };
    // Locals are destroyed in reverse order, so this guard runs before the held server is torn
    // down and its handler can finish.
    struct AtEnd {
        std::function<void()> f;
        ~AtEnd() { f(); }
    } atEnd{releaseOnce};  // a failed check must not leave the handler waiting
    // The document comes from the ordinary resolver but names the held server as the next one, so
    // the following fetch is the one that blocks. Of the two IM hosts, get(1) takes the first.
    serve(document("1", "1800000000", host(held.hostPort()), host("10.0.0.1") + host("10.0.0.2"), host("10.0.0.9")));
    ASSERT_TRUE(get(1));
    auto queue = platform::DispatchQueue::serial("xmpp_queue");
    struct Answer {
        std::string ip;
        bool onQueue;
    };
    // Turns the callback into a future. The promise is shared because the callback may run after
    // this lambda has returned. A null host is recorded as an empty ip, and the queue check is
    // made inside the callback, where it means something.
    auto next = [&] {
        auto answer = std::make_shared<std::promise<Answer>>();
        manager->asyncGetNextHostWithType(1, queue, [answer, queue](std::shared_ptr<KQHostModel> h, std::shared_ptr<KQError>) {
            answer->set_value({h ? h->ip() : "", queue->isCurrent()});
        });
        return answer->get_future();
    };
    // The second host is waiting in the list: no request.
    auto second = next().get();
    EXPECT_TRUE(second.onQueue);
    EXPECT_NE(second.ip, "");
    EXPECT_EQ(resolver.count(kPath), 1);

    // The list is used up: the fetch runs while the queue goes on serving.
    auto third = next();
    // Waits until the request has really reached the held server, so that the checks below run
    // during the fetch.
    ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    std::promise<void> served;
    // The queue is serial, so this block could not run if the fetch were occupying it.
    queue->async([&] { served.set_value(); });
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // A wait of zero only looks at the state: the answer must still be open while the resolver
    // holds its reply.
    EXPECT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    releaseOnce();
    ASSERT_EQ(third.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto answer = third.get();
    EXPECT_EQ(answer.ip, "10.0.0.7");
    EXPECT_TRUE(answer.onQueue);
}

}  // namespace
