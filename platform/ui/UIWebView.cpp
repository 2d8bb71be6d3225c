/*
 * Loads pages and keeps the history, title and HTML of what was loaded. A load goes to the
 * engine's page if there is one, otherwise to WebContent, and both routes end in finished() or
 * failed(). Each load takes a number from generation_, and a result counts only while pending_
 * carries the same number, so late answers are dropped. The history changes only when a load
 * finishes.
 */
#include "platform/ui/UIWebView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/CALayer.h"
#include "platform/ui/HTMLTitle.h"
#include "platform/ui/LoopbackURL.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/WebEngine.h"

namespace ui {

// The engine's calls, to the view while it lives.
class UIWebView::EngineClient : public WebEngineClient {
public:
    // The view holds this client, so a strong reference back would keep both alive for good.
    explicit EngineClient(std::weak_ptr<UIWebView> view) : view_(std::move(view)) {}
    bool engineShouldStart(const std::string& url, UIWebViewNavigationType type) override {
        auto view = view_.lock();
        if (!view) return false;
        auto d = view->delegate();
        return !d || d->webViewShouldStartLoadWithRequest(view, NSURLRequest(url), type) != false;
    }
    std::uint64_t enginePageStarted(const std::string& url) override {
        auto view = view_.lock();
        return view ? view->pageStarted(url) : 0;
    }
    void engineLoadFinished(std::uint64_t token, const std::string&, const std::string& title,
                            const std::string& html) override {
        // The engine reports no status code here, so 200 is filled in. The title it supplies is
        // used in place of one parsed from the HTML.
        if (auto view = view_.lock()) view->finished(token, WebPage{200, html}, &title);
    }
    void engineLoadFailed(std::uint64_t token, const platform::Error& error) override {
        if (auto view = view_.lock()) view->failed(token, error);
    }
    void enginePixels(std::shared_ptr<UIImage> image) override {
        if (auto view = view_.lock()) view->layer()->contents = std::move(image);
    }
    void engineScriptMessage(const std::string& name, const std::vector<std::string>& arguments) override {
        auto view = view_.lock();
        if (!view) return;
        // Loops over a copy because a handler may register another function and reallocate
        // functions_. Functions sharing a name all run, in the order they were added.
        for (const auto& f : std::vector<ScriptFunction>(view->functions_))
            if (f.name == name && f.handler) f.handler(arguments);
    }

private:
    std::weak_ptr<UIWebView> view_;
};

std::shared_ptr<UIWebView> UIWebView::initWithFrame(CGRect frame) { return makeView<UIWebView>(frame); }

UIWebView::~UIWebView() = default;

// Makes the page on first need. Without a current engine it returns null and stores nothing, so a
// later call tries again.
WebEnginePage* UIWebView::engine() {
    if (engine_) return engine_.get();
    auto engine = WebEngine::current();
    if (!engine) return nullptr;
    engineClient_ = std::make_shared<EngineClient>(selfAs<UIWebView>());
    engine_ = engine->makePage(engineClient_, bounds().size);
    if (engine_)
        for (const auto& f : functions_) engine_->addScriptFunction(f.name, f.originURL);
    return engine_.get();
}

void UIWebView::layoutSubviews() {
    UIView::layoutSubviews();
    // Tests the field rather than calling engine(), so layout alone does not create a page.
    if (engine_) engine_->setSize(bounds().size);
}

void UIWebView::addScriptFunction(const std::string& name, const std::string& originURL,
                                  std::function<void(const std::vector<std::string>&)> handler) {
    functions_.push_back({name, originURL, std::move(handler)});
    if (engine_) engine_->addScriptFunction(name, originURL);
}

std::uint64_t UIWebView::pageStarted(const std::string& url) {
    // The engine has begun this load itself, so the old one is dropped without stop(), which would
    // act on the engine that is now loading the new page.
    cancelPending(false);
    const std::uint64_t token = ++generation_;
    // A target of -1 means a new history entry on finish. The engine must hand the returned token
    // back for its result to be accepted.
    pending_ = Pending{NSURLRequest(url), -1, token};
    if (auto d = delegate()) d->webViewDidStartLoad(selfAs<UIWebView>());
    return token;
}

void UIWebView::loadRequest(const NSURLRequest& request) {
    assertMainThread("UIWebView::loadRequest");
    start(request, UIWebViewNavigationTypeOther, -1);
}

void UIWebView::navigate(const std::string& url, UIWebViewNavigationType type) { start(NSURLRequest(url), type, -1); }

void UIWebView::reload() {
    // Passing the current index as target makes the finished reload keep its place instead of
    // adding an entry.
    if (index_ >= 0) start(history_[std::size_t(index_)], UIWebViewNavigationTypeReload, index_);
}

bool UIWebView::goBack() {
    if (!canGoBack()) return false;
    // index_ moves only when the load finishes, so a failed step back leaves the position alone.
    // The result true means there was an entry to go to, even if the delegate then refuses.
    start(history_[std::size_t(index_ - 1)], UIWebViewNavigationTypeBackForward, index_ - 1);
    return true;
}

bool UIWebView::goForward() {
    if (!canGoForward()) return false;
    start(history_[std::size_t(index_ + 1)], UIWebViewNavigationTypeBackForward, index_ + 1);
    return true;
}

void UIWebView::stopLoading() { cancelPending(); }

void UIWebView::cancelPending(bool stopEngine) {
    if (!pending_) return;
    // Cleared before the delegate hears of it, so a stopLoading() from the callback finds nothing
    // to cancel. Raising generation_ as well keeps the old number from being used again.
    pending_.reset();
    if (engine_ && stopEngine) engine_->stop();
    ++generation_;
    if (auto d = delegate())
        d->webViewDidFailLoadWithError(selfAs<UIWebView>(), {NSURLErrorDomain, NSURLErrorCancelled, "cancelled"});
}

void UIWebView::start(const NSURLRequest& request, UIWebViewNavigationType type, long target) {
    auto self = selfAs<UIWebView>();
    // Asked before anything is cancelled, so a refusal leaves the load in progress running.
    if (auto d = delegate(); d && d->webViewShouldStartLoadWithRequest(self, request, type) == false) return;
    cancelPending();
    // If load 4 is pending, cancelPending() raises the counter to 5 and this load becomes 6. An
    // answer still arriving for 4 no longer matches.
    const std::uint64_t generation = ++generation_;
    pending_ = Pending{request, target, generation};
    if (auto d = delegate()) d->webViewDidStartLoad(self);
    if (auto* page = engine()) {
        page->load(request.URL(), generation);
        return;
    }
    std::weak_ptr<UIWebView> weak = self;
    WebContent::current()->load(request.URL(), [weak, generation](WebResult result) {
        // The result is passed to the main queue, where the view's state is used, and only weakly,
        // so a slow load does not keep a released view alive.
        platform::DispatchQueue::main()->async([weak, generation, result = std::move(result)] {
            auto view = weak.lock();
            if (!view) return;
            if (const auto* page = std::get_if<WebPage>(&result))
                view->finished(generation, *page);
            else
                view->failed(generation, std::get<platform::Error>(result));
        });
    });
}

void UIWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    // Unlike start(), this does not ask the delegate for permission.
    cancelPending();
    const std::uint64_t generation = ++generation_;
    pending_ = Pending{NSURLRequest(baseURL), -1, generation};
    if (auto d = delegate()) d->webViewDidStartLoad(selfAs<UIWebView>());
    if (auto* page = engine()) {
        page->loadHTML(html, baseURL, generation);
        return;
    }
    std::weak_ptr<UIWebView> weak = selfAs<UIWebView>();
    // Queued so that the finish callback comes after this method has returned, as with a real
    // load.
    platform::DispatchQueue::main()->async([weak, generation, html] {
        if (auto view = weak.lock()) view->finished(generation, WebPage{200, html});
    });
}

void UIWebView::finished(std::uint64_t generation, const WebPage& page, const std::string* title) {
    if (!pending_ || pending_->generation != generation) return;
    // Copied because the request and target are still needed after pending_ is cleared.
    const Pending done = *pending_;
    pending_.reset();
    if (done.target >= 0 && done.target < long(history_.size())) {
        index_ = done.target;
    } else {
        // A new page drops the entries ahead of the current one. With A, B, C and index_ 0,
        // loading D resizes to 1 and appends, giving A, D and index_ 1. With index_ at -1 it
        // resizes to 0 and D becomes entry 0.
        history_.resize(std::size_t(index_ + 1));
        history_.push_back(done.request);
        index_ = long(history_.size()) - 1;
    }
    html_ = page.html;
    title_ = title ? *title : htmlTitle(html_);
    // Told last, so the delegate already sees the new history, title and request, and may start
    // another load from here.
    if (auto d = delegate()) d->webViewDidFinishLoad(selfAs<UIWebView>());
}

void UIWebView::failed(std::uint64_t generation, const platform::Error& error) {
    if (!pending_ || pending_->generation != generation) return;
    // History, HTML and title are untouched, so the view still describes the last page that
    // finished.
    pending_.reset();
    if (auto d = delegate()) d->webViewDidFailLoadWithError(selfAs<UIWebView>(), error);
}

NSURLRequest UIWebView::request() const {
    // While a load is pending its request is the answer, even though the history still points at
    // the previous page. With neither, an empty request is returned.
    if (pending_) return pending_->request;
    return index_ >= 0 ? history_[std::size_t(index_)] : NSURLRequest();
}

std::vector<std::string> UIWebView::history() const {
    std::vector<std::string> out;
    for (const auto& r : history_) out.push_back(r.URL());
    return out;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    // Answered from the stored title, so it works without an engine and is not added to scripts_.
    if (script == "document.title") return title_;
    scripts_.push_back(script);
    if (auto* page = engine()) return page->evaluate(script);
    // Without an engine the script is only recorded, and the caller gets an empty string.
    diagnose("script not run", script);
    return {};
}

}  // namespace ui
