/*
 * Hands out the process-wide page provider and implements two: a loopback HTTP fetch and a table
 * of prepared answers. Both report through done, with either a page or an error.
 */
#include "platform/ui/WebContent.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/HTTPRequest.h"
#include "platform/ui/LoopbackURL.h"

namespace ui {

namespace {

std::mutex& providerMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<WebContent>& installed() {
    static std::shared_ptr<WebContent> provider;
    return provider;
}

platform::Error cannotFindHost(const std::string& url) {
    return {NSURLErrorDomain, NSURLErrorCannotFindHost, "A server with the specified hostname could not be found: " + url};
}

}  // namespace

std::shared_ptr<WebContent> WebContent::current() {
    // The default is made under the lock, so two first callers get the same one. After a null
    // install the next call makes a fresh one.
    std::lock_guard lock(providerMutex());
    if (!installed()) installed() = std::make_shared<LoopbackWebContent>();
    return installed();
}

void WebContent::install(std::shared_ptr<WebContent> provider) {
    std::lock_guard lock(providerMutex());
    installed() = std::move(provider);
}

void LoopbackWebContent::load(const std::string& url, std::function<void(WebResult)> done) {
    if (!isLoopbackURL(url)) {
        // This refusal calls done on the caller's thread before load returns; the other answers
        // come later from a global queue.
        done(cannotFindHost(url));
        return;
    }
    // The request blocks its thread, up to the 60 seconds set below, so it stays off the caller's.
    platform::DispatchQueue::global()->async([url, done = std::move(done)] {
        platform::net::HTTPRequest request(url);
        request.setTimeOutSeconds(60);
        request.startSynchronous();
        if (request.failed()) {
            const long code = request.timedOut() ? NSURLErrorTimedOut : NSURLErrorCannotConnectToHost;
            done(platform::Error{NSURLErrorDomain, code, request.errorDescription()});
            return;
        }
        done(WebPage{request.responseStatusCode(), request.responseString()});
    });
}

void WebContentTable::setPage(const std::string& url, std::string html, long status) {
    std::lock_guard lock(mutex_);
    pages_.insert_or_assign(url, WebPage{status, std::move(html)});
}

void WebContentTable::setFailure(const std::string& url, platform::Error error) {
    std::lock_guard lock(mutex_);
    pages_.insert_or_assign(url, std::move(error));
}

void WebContentTable::load(const std::string& url, std::function<void(WebResult)> done) {
    // Starts as the failure and is replaced if the address is listed. The answer is copied under
    // the lock and delivered without it, so done may call setPage itself.
    WebResult result = cannotFindHost(url);
    {
        std::lock_guard lock(mutex_);
        if (auto it = pages_.find(url); it != pages_.end()) result = it->second;
    }
    platform::DispatchQueue::global()->async([result = std::move(result), done = std::move(done)]() mutable { done(std::move(result)); });
}

}  // namespace ui
