#pragma once
// A web view without a script engine. Every navigation (a load, a page's own link, back,
// forward, reload) first asks the delegate's should-start with the request (its address
// unchanged) and the navigation type; NO cancels it. Then didStart, and on a later main-queue
// turn didFinish (the page is in, its title read, the history moved) or didFail (history and
// page unchanged). A navigation started while another loads ends the older one with
// NSURLErrorCancelled. History: a new page drops the pages ahead; back and forward step
// through it. Pages come from the page engine when one is installed (WebEngine.h: WebKitGTK,
// page scripts, the page's pixels as the layer's contents, page functions for the app), else
// from WebContent with "document.title" the only script answered. Either way pages are
// loopback only. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/ui/NSURLRequest.h"
#include "platform/ui/UIView.h"

namespace ui {

class UIWebView;
class WebEnginePage;
struct WebPage;

enum UIWebViewNavigationType : int {
    UIWebViewNavigationTypeLinkClicked,
    UIWebViewNavigationTypeFormSubmitted,
    UIWebViewNavigationTypeBackForward,
    UIWebViewNavigationTypeReload,
    UIWebViewNavigationTypeFormResubmitted,
    UIWebViewNavigationTypeOther,
};

class UIWebViewDelegate {
public:
    virtual ~UIWebViewDelegate() = default;
    using Web = std::shared_ptr<UIWebView>;
    // nullopt: not implemented (the load goes ahead).
    virtual std::optional<bool> webViewShouldStartLoadWithRequest(const Web&, const NSURLRequest&, UIWebViewNavigationType) {
        return std::nullopt;
    }
    virtual void webViewDidStartLoad(const Web&) {}
    virtual void webViewDidFinishLoad(const Web&) {}
    virtual void webViewDidFailLoadWithError(const Web&, const platform::Error&) {}
};

class UIWebView : public UIView {
public:
    static std::shared_ptr<UIWebView> initWithFrame(CGRect frame);

    std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<UIWebViewDelegate>& delegate) { delegate_ = delegate; }

    void loadRequest(const NSURLRequest& request);
    // A page the app gives itself: no fetch, joins the history under the base address.
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    // A page's own navigation (a link followed, a form sent): the Driver's navigate.
    void navigate(const std::string& url, UIWebViewNavigationType type = UIWebViewNavigationTypeLinkClicked);
    void reload();
    void stopLoading();
    bool goBack();
    bool goForward();
    bool canGoBack() const { return index_ > 0; }
    bool canGoForward() const { return index_ + 1 < long(history_.size()); }
    bool isLoading() const { return pending_.has_value(); }

    // The page shown (or the one loading, while it loads).
    NSURLRequest request() const;
    const std::string& pageTitle() const { return title_; }
    const std::string& pageHTML() const { return html_; }
    // The history's addresses and the index of the page shown (-1 before the first).
    std::vector<std::string> history() const;
    long historyIndex() const { return index_; }

    // "document.title" gives the title; other scripts run in the engine's page (their value
    // as a text), or without an engine give "" and are recorded.
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script);
    // A function `name(...)` for the page scripts of originURL's origin (scheme, host, port) in
    // their main frame; its arguments reach `handler` as texts. Other pages and frames do not
    // get it. Only the engine runs page scripts: without one nothing calls it.
    void addScriptFunction(const std::string& name, const std::string& originURL,
                           std::function<void(const std::vector<std::string>&)> handler);
    // Whether an engine shows this view's pages (it makes one at the first load).
    bool hasEngine() const { return engine_ != nullptr; }
    void layoutSubviews() override;
    const std::vector<std::string>& evaluatedScripts() const { return scripts_; }

    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }

    ~UIWebView() override;

private:
    class EngineClient;
    struct Pending {
        NSURLRequest request;
        long target;  // history index to show; -1: push a new page
        std::uint64_t generation;
    };
    void start(const NSURLRequest& request, UIWebViewNavigationType type, long target);
    void finished(std::uint64_t generation, const WebPage& page, const std::string* title = nullptr);
    void failed(std::uint64_t generation, const platform::Error& error);
    // Ends the pending load (NSURLErrorCancelled), stopping the engine's too unless it has
    // already gone on to another.
    void cancelPending(bool stopEngine = true);
    WebEnginePage* engine();
    std::uint64_t pageStarted(const std::string& url);

    std::weak_ptr<UIWebViewDelegate> delegate_;
    std::vector<NSURLRequest> history_;
    long index_ = -1;
    std::optional<Pending> pending_;
    std::uint64_t generation_ = 0;
    std::string title_, html_;
    std::vector<std::string> scripts_;
    bool scalesPageToFit_ = false;
    std::shared_ptr<EngineClient> engineClient_;
    std::unique_ptr<WebEnginePage> engine_;
    struct ScriptFunction {
        std::string name, originURL;
        std::function<void(const std::vector<std::string>&)> handler;
    };
    std::vector<ScriptFunction> functions_;
};

}  // namespace ui
