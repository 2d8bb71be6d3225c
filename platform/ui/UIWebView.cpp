#include "platform/ui/UIWebView.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/HTMLTitle.h"
#include "platform/ui/WebContent.h"

namespace ui {

std::shared_ptr<UIWebView> UIWebView::initWithFrame(CGRect frame) { return makeView<UIWebView>(frame); }

void UIWebView::loadRequest(const NSURLRequest& request) {
    assertMainThread("UIWebView::loadRequest");
    start(request, UIWebViewNavigationTypeOther, -1);
}

void UIWebView::navigate(const std::string& url, UIWebViewNavigationType type) { start(NSURLRequest(url), type, -1); }

void UIWebView::reload() {
    if (index_ >= 0) start(history_[std::size_t(index_)], UIWebViewNavigationTypeReload, index_);
}

bool UIWebView::goBack() {
    if (!canGoBack()) return false;
    start(history_[std::size_t(index_ - 1)], UIWebViewNavigationTypeBackForward, index_ - 1);
    return true;
}

bool UIWebView::goForward() {
    if (!canGoForward()) return false;
    start(history_[std::size_t(index_ + 1)], UIWebViewNavigationTypeBackForward, index_ + 1);
    return true;
}

void UIWebView::stopLoading() { cancelPending(); }

void UIWebView::cancelPending() {
    if (!pending_) return;
    pending_.reset();
    ++generation_;
    if (auto d = delegate())
        d->webViewDidFailLoadWithError(selfAs<UIWebView>(), {NSURLErrorDomain, NSURLErrorCancelled, "cancelled"});
}

void UIWebView::start(const NSURLRequest& request, UIWebViewNavigationType type, long target) {
    auto self = selfAs<UIWebView>();
    if (auto d = delegate(); d && d->webViewShouldStartLoadWithRequest(self, request, type) == false) return;
    cancelPending();
    const std::uint64_t generation = ++generation_;
    pending_ = Pending{request, target, generation};
    if (auto d = delegate()) d->webViewDidStartLoad(self);
    std::weak_ptr<UIWebView> weak = self;
    WebContent::current()->load(request.URL(), [weak, generation](WebResult result) {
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
    cancelPending();
    const std::uint64_t generation = ++generation_;
    pending_ = Pending{NSURLRequest(baseURL), -1, generation};
    if (auto d = delegate()) d->webViewDidStartLoad(selfAs<UIWebView>());
    std::weak_ptr<UIWebView> weak = selfAs<UIWebView>();
    platform::DispatchQueue::main()->async([weak, generation, html] {
        if (auto view = weak.lock()) view->finished(generation, WebPage{200, html});
    });
}

void UIWebView::finished(std::uint64_t generation, const WebPage& page) {
    if (!pending_ || pending_->generation != generation) return;
    const Pending done = *pending_;
    pending_.reset();
    if (done.target >= 0 && done.target < long(history_.size())) {
        index_ = done.target;
    } else {
        history_.resize(std::size_t(index_ + 1));
        history_.push_back(done.request);
        index_ = long(history_.size()) - 1;
    }
    html_ = page.html;
    title_ = htmlTitle(html_);
    if (auto d = delegate()) d->webViewDidFinishLoad(selfAs<UIWebView>());
}

void UIWebView::failed(std::uint64_t generation, const platform::Error& error) {
    if (!pending_ || pending_->generation != generation) return;
    pending_.reset();
    if (auto d = delegate()) d->webViewDidFailLoadWithError(selfAs<UIWebView>(), error);
}

NSURLRequest UIWebView::request() const {
    if (pending_) return pending_->request;
    return index_ >= 0 ? history_[std::size_t(index_)] : NSURLRequest();
}

std::vector<std::string> UIWebView::history() const {
    std::vector<std::string> out;
    for (const auto& r : history_) out.push_back(r.URL());
    return out;
}

std::string UIWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
    if (script == "document.title") return title_;
    scripts_.push_back(script);
    diagnose("script not run", script);
    return {};
}

}  // namespace ui
