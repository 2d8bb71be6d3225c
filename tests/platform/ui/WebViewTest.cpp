// The web view against a real loopback HTTP server: should-start for every navigation with
// the address unchanged, start then finish or fail, the title, history back and forward;
// loads only from loopback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/LoopbackURL.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/testing/Driver.h"
#include "support/FakeHTTPServer.h"
#include "support/LoopbackServer.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// Drives a web view through loads from a local HTTP server or an in-memory table of pages, and
// compares what its delegate hears, in order, with an exact list. The recording delegate turns
// each callback into a string, and the tests drain the record between steps so that old calls do
// not mix with new ones. A load begins with loadRequest or through the driver's handle, and
// finishLoad has to run before a finish or fail line can be expected. The last test needs no view
// and checks only how addresses are classified.
struct WebLog : UIWebViewDelegate {
    std::vector<std::string> calls;
    std::optional<bool> webViewShouldStartLoadWithRequest(const Web&, const NSURLRequest& r, UIWebViewNavigationType type) override {
        calls.push_back("should " + r.URL() + " " + std::to_string(int(type)));
        return r.URL().rfind("tessavo://", 0) != 0;  // the app's own scheme is refused
    }
    void webViewDidStartLoad(const Web&) override { calls.push_back("start"); }
    // The title is read during the callback, so this line also proves it was set before the
    // delegate was told.
    void webViewDidFinishLoad(const Web& w) override { calls.push_back("finish " + w->pageTitle()); }
    void webViewDidFailLoadWithError(const Web&, const platform::Error& e) override {
        calls.push_back("fail " + std::to_string(e.code));
    }
    // Hands over the calls and leaves the list empty in one step.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class Pages {
public:
    // The titles cover a tag in capitals with space to trim, a named and a hexadecimal entity, and
    // no title element at all.
    Pages() {
        auto page = [](std::string html) {
            // The markup is captured by value because the handler runs long after page() has
            // returned.
            return [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); };
        };
        fake_.server().Get("/home", page("<html><head><TITLE>\n 首页 </TITLE></head></html>"));
        fake_.server().Get("/two", page("<title>Two &amp; Co &#x263A;</title>"));
        fake_.server().Get("/three", page("<p>no title</p>"));
        fake_.start();
    }
    std::string url(const std::string& path) const { return fake_.baseURL() + path; }

private:
    kqtest::FakeHTTPServer fake_;
};

// The log writes navigation types as numbers, so the expected strings go through the same
// conversion.
const std::string otherType = std::to_string(int(UIWebViewNavigationTypeOther));
const std::string linkClicked = std::to_string(int(UIWebViewNavigationTypeLinkClicked));
const std::string backForward = std::to_string(int(UIWebViewNavigationTypeBackForward));

}  // namespace

TEST(WebView, LoadsPagesAndStepsThroughHistory) {
    App app;
    Driver drv(app);
    Pages pages;
    auto web = UIWebView::initWithFrame(CGRectMake(0, 64, 320, 504));
    auto log = std::make_shared<WebLog>();
    web->setDelegate(log);
    auto w = drv.web(web);

    web->loadRequest(NSURLRequest::requestWithURL(pages.url("/home")));
    // Both calls have arrived by the time loadRequest returns; only the finish waits for
    // finishLoad.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"should " + pages.url("/home") + " " + otherType, "start"}));
    EXPECT_TRUE(web->isLoading());
    ASSERT_TRUE(w.finishLoad());
    EXPECT_EQ(log->take(), std::vector<std::string>{"finish 首页"});
    EXPECT_FALSE(web->canGoBack());

    ASSERT_TRUE(w.navigate(pages.url("/two")));
    ASSERT_TRUE(w.finishLoad());
    // A navigation through the driver's handle counts as a clicked link, unlike loadRequest above.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"should " + pages.url("/two") + " " + linkClicked, "start", "finish Two & Co ☺"}));
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Two & Co ☺");
    EXPECT_TRUE(web->canGoBack());
    EXPECT_FALSE(web->canGoForward());

    ASSERT_TRUE(w.goBack());
    ASSERT_TRUE(w.finishLoad());
    EXPECT_EQ(log->take(), (std::vector<std::string>{"should " + pages.url("/home") + " " + backForward, "start", "finish 首页"}));
    // The index counts from 0. Going back moves it from 1 to 0 and keeps "/two" ahead.
    EXPECT_EQ(web->historyIndex(), 0);
    EXPECT_TRUE(web->canGoForward());
    ASSERT_TRUE(web->goForward());
    ASSERT_TRUE(w.finishLoad());
    EXPECT_EQ(web->pageTitle(), "Two & Co ☺");
    // Back to "/home" once more, so that the next navigation starts with a page ahead of it.
    ASSERT_TRUE(w.goBack());
    ASSERT_TRUE(w.finishLoad());

    // A new page from the middle drops the pages ahead.
    ASSERT_TRUE(w.navigate(pages.url("/three")));
    ASSERT_TRUE(w.finishLoad());
    EXPECT_EQ(web->history(), (std::vector<std::string>{pages.url("/home"), pages.url("/three")}));
    EXPECT_FALSE(web->canGoForward());
    // An untitled page clears the title instead of keeping the previous one.
    EXPECT_EQ(web->pageTitle(), "");
    log->take();

    // A refused navigation: asked with the address as it came, then nothing.
    ASSERT_TRUE(w.navigate("tessavo://pay?name=%E5%90%8D"));
    EXPECT_EQ(log->take(), std::vector<std::string>{"should tessavo://pay?name=%E5%90%8D " + linkClicked});
    EXPECT_FALSE(web->isLoading());
    // The request still names the last page accepted, not the refused address.
    EXPECT_EQ(web->request().URL(), pages.url("/three"));
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(WebView, FailuresKeepThePageAndANewLoadCancelsTheOlder) {
    App app;
    Driver drv(app);
    Pages pages;
    auto web = UIWebView::initWithFrame(CGRectMake(0, 0, 320, 480));
    auto log = std::make_shared<WebLog>();
    web->setDelegate(log);
    auto w = drv.web(web);
    web->loadRequest(NSURLRequest(pages.url("/home")));
    ASSERT_TRUE(w.finishLoad());
    log->take();

    const std::string refused = "http://127.0.0.1:" + std::to_string(kqtest::closedLoopbackPort()) + "/";
    // The first address is loopback but refuses the connection; the second is not loopback, so it
    // ends as a host not found.
    for (const auto& [url, code] : {std::pair{refused, NSURLErrorCannotConnectToHost},
                                    std::pair{std::string("http://192.0.2.1/"), NSURLErrorCannotFindHost}}) {
        web->loadRequest(NSURLRequest(url));
        // True means only that the load has ended: it holds for failed loads too.
        ASSERT_TRUE(w.finishLoad());
        EXPECT_EQ(log->take(), (std::vector<std::string>{"should " + url + " " + otherType, "start", "fail " + std::to_string(code)}));
        EXPECT_EQ(web->history(), std::vector<std::string>{pages.url("/home")});
        EXPECT_EQ(web->pageTitle(), "首页");
        EXPECT_FALSE(web->canGoBack());
    }

    // A table of pages instead of the network; the first of two loads is cancelled.
    auto table = std::make_shared<WebContentTable>();
    table->setPage("http://example.test/a", "<title>A</title>");
    table->setPage("http://example.test/b", "<title>B</title>");
    // Installed after the loop, whose failures need the ordinary loader. These hosts are not
    // loopback, yet they load from the table.
    WebContent::install(table);
    web->loadRequest(NSURLRequest("http://example.test/a"));
    web->loadRequest(NSURLRequest("http://example.test/b"));
    ASSERT_TRUE(w.finishLoad());
    // Gives a late callback of the first load time to appear, which the exact list below would
    // catch.
    drv.settle();
    const std::string cancelled = "fail " + std::to_string(NSURLErrorCancelled);
    // The second request is approved before the first load is cancelled, and starts only after
    // that.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"should http://example.test/a " + otherType, "start",
                                                     "should http://example.test/b " + otherType, cancelled, "start",
                                                     "finish B"}));
    EXPECT_EQ(web->history().back(), "http://example.test/b");
}

TEST(WebView, OnlyLoopbackAddressesAreFetched) {
    struct Case {
        const char* url;
        bool loopback;
    };
    for (const auto& c : {Case{"http://127.0.0.1:8080/x", true}, Case{"http://localhost/x", true},
                          Case{"http://LOCALHOST:1/", true}, Case{"http://[::1]:80/x", true},
                          Case{"https://127.10.0.3/", true}, Case{"http://user@127.0.0.1/", true},
                          Case{"http://127.0.0.1.example.com/", false}, Case{"http://127.0.0.1@example.com/", false},
                          Case{"http://128.0.0.1/", false}, Case{"http://127.0.0/", false},
                          Case{"http://127.0.0.1234/", false}, Case{"file:///etc/passwd", false}, Case{"127.0.0.1", false}})
        EXPECT_EQ(isLoopbackURL(c.url), c.loopback) << c.url;
}
