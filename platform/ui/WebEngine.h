#pragma once
// The page engine behind UIWebView: WebKitGTK off screen (platform/ui/web), installed by a
// program that has a display. Without one installed (headless unit tests, a program without a
// display) web views fetch their pages through WebContent and run no page script.
// Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/ui/CGGeometry.h"

namespace ui {

class UIImage;
enum UIWebViewNavigationType : int;

// What a page tells its web view. Each call comes from a main-queue block, never from inside
// the engine's own event dispatch.
class WebEngineClient {
public:
    virtual ~WebEngineClient() = default;
    // Should-start for a navigation the page makes itself (a link, a form, a script, a redirect,
    // a frame's load): false refuses it.
    virtual bool engineShouldStart(const std::string& url, UIWebViewNavigationType type) = 0;
    // The main frame has started loading a page of its own navigation: its load token.
    virtual std::uint64_t enginePageStarted(const std::string& url) = 0;
    // The load `token` is in: its address, title and source; its pixels came just before.
    virtual void engineLoadFinished(std::uint64_t token, const std::string& url, const std::string& title,
                                    const std::string& html) = 0;
    virtual void engineLoadFailed(std::uint64_t token, const platform::Error& error) = 0;
    // The page's pixels at the view's size (scale 1 point per pixel times the screen scale).
    virtual void enginePixels(std::shared_ptr<UIImage> image) = 0;
    // A page of the handler's origin called the handler's function in its main frame.
    virtual void engineScriptMessage(const std::string& name, const std::vector<std::string>& arguments) = 0;
};

class WebEnginePage {
public:
    virtual ~WebEnginePage() = default;
    // Loads an address the web view has approved; loopback addresses only (another host fails
    // with NSURLErrorCannotFindHost without connecting).
    virtual void load(const std::string& url, std::uint64_t token) = 0;
    virtual void loadHTML(const std::string& html, const std::string& baseURL, std::uint64_t token) = 0;
    virtual void stop() = 0;
    virtual void setSize(CGSize size) = 0;
    // Runs the script in the main frame and waits (at most a few seconds) for its value as a
    // text; "" for undefined, null or a failure.
    virtual std::string evaluate(const std::string& script) = 0;
    // A function `name(...)` for page scripts of originURL's origin (scheme, host, port), in
    // their main frame only; its arguments reach engineScriptMessage as texts.
    virtual void addScriptFunction(const std::string& name, const std::string& originURL) = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    virtual std::unique_ptr<WebEnginePage> makePage(std::weak_ptr<WebEngineClient> client, CGSize size) = 0;

    // The engine in force; null when none is installed (then web views run without one). The
    // first call without one runs the starter, if one was set (it installs the engine or not).
    static std::shared_ptr<WebEngine> current();
    static void install(std::shared_ptr<WebEngine> engine);
    // A starter for the first web view that needs an engine, so a program that never shows a
    // page never starts one. Main thread.
    static void setStarter(std::function<void()> starter);
};

}  // namespace ui
