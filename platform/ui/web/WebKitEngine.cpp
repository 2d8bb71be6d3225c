/*
 * Backs web views with WebKitGTK, drawn into offscreen windows, and runs GLib inside the app's run
 * loop. startWebKitEngine() sets up GTK once, hooks GlibPump into the run loop and installs the
 * engine, which makes a Page for each web view. A Page starts loads, decides on navigations and
 * turns WebKit's signals into client calls, made from the main queue so that the client does not
 * run inside a signal. Two numbers keep late answers apart: token_ names the web view's load, seq_
 * counts main-frame starts, and a page's finish is dropped when a newer start has come.
 */
#include "platform/ui/web/WebKitEngine.h"

#include <gtk/gtk.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/LoopbackURL.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWebView.h"
#include "platform/ui/WebContent.h"
#include "platform/ui/WebEngine.h"

namespace ui::web {
namespace {

using Clock = std::chrono::steady_clock;

// The script world of the bridge between page functions and their message handlers: page
// scripts cannot reach it, so only the function the app gives a page posts its messages.
constexpr const char* kBridgeWorld = "tessavo-bridge";
// Requests to any host but loopback go to this proxy, where nothing listens.
constexpr const char* kNowhereProxy = "http://127.0.0.1:9";
constexpr auto kScriptWait = std::chrono::seconds(5);
// GLib's default main context served from the app's run loop: ready work at each turn, and the
// loop's waits are GLib polls that an eventfd (the loop's wake-up) also ends.
class GlibPump {
public:
    // Nonblocking, so that the read in wait() returns at once when the count is already 0.
    GlibPump() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~GlibPump() {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    bool dispatch() { return g_main_context_iteration(nullptr, FALSE); }
    void wake() {
        // An eventfd takes 8-byte counts and adds them up, so several wakes before a wait end it
        // once.
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    }
    // One GLib iteration that waits at most until `until` (or as long as GLib likes when untimed).
    void wait(Clock::time_point until, bool untimed) {
        GMainContext* context = g_main_context_default();
        // Fails while another thread owns the context; the call then returns without waiting.
        if (!g_main_context_acquire(context)) return;
        gint priority = 0;
        g_main_context_prepare(context, &priority);
        gint timeout = -1;
        gint count = 0;
        // g_main_context_query() returns how many descriptors it needs, which may be more than
        // fds_ holds; then the array grows and the query runs again. With 16 slots and 20 needed,
        // the second pass fits. fds_ keeps its size for later waits.
        for (;;) {
            count = g_main_context_query(context, priority, &timeout, fds_.data(), gint(fds_.size()));
            if (count <= gint(fds_.size())) break;
            fds_.resize(std::size_t(count));
        }
        if (!untimed) {
            const auto now = Clock::now();
            // Rounded up, because 0.4 ms cut down to 0 would make the caller spin until the
            // deadline. The cap of a minute keeps a far deadline inside gint; ending early is
            // allowed, as the wait is only "at most".
            const auto left = until <= now ? 0
                                           : std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            const auto capped = gint(std::min<long long>(left, 60'000));
            // A negative GLib timeout means that no source has a timer, so only the deadline
            // counts. Otherwise the sooner one wins: 200 from GLib with 50 left polls for 50 ms.
            timeout = timeout < 0 ? capped : std::min(timeout, capped);
        }
        // The wake-up descriptor goes last, past the count given to g_main_context_check(), so
        // GLib sees only its own.
        std::vector<GPollFD> polled(fds_.begin(), fds_.begin() + count);
        polled.push_back(GPollFD{wakeFd_, G_IO_IN, 0});
        g_poll(polled.data(), guint(polled.size()), timeout);
        if (polled.back().revents) {
            // Reading sets the count back to 0; left alone, it would end each later poll at once.
            std::uint64_t drained;
            [[maybe_unused]] auto got = ::read(wakeFd_, &drained, sizeof drained);
        }
        if (g_main_context_check(context, priority, polled.data(), count)) g_main_context_dispatch(context);
        g_main_context_release(context);
    }

private:
    int wakeFd_;
    std::vector<GPollFD> fds_ = std::vector<GPollFD>(16);
};

GlibPump& pump() {
    static GlibPump* const instance = new GlibPump;  // lives as long as the run loop may call it
    return *instance;
}

// Runs GLib (not the main queue) until done() or the deadline.
bool pumpUntil(const std::function<bool()>& done, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        // Waits in slices of 50 ms at most, so done() and the deadline are looked at again even
        // when GLib has nothing to do.
        pump().wait(std::min(deadline, now + std::chrono::milliseconds(50)), false);
    }
    return true;
}

std::string jsText(JSCValue* value) {
    // Without this test the conversion would give the words "undefined" and "null".
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return {};
    gchar* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::vector<std::string> jsTexts(JSCValue* value) {
    std::vector<std::string> out;
    if (!value || !jsc_value_is_array(value)) return out;
    JSCValue* length = jsc_value_object_get_property(value, "length");
    // Takes 64 items at most and drops the rest; a negative length counts as 0.
    const int n = std::clamp(jsc_value_to_int32(length), 0, 64);
    g_object_unref(length);
    for (int i = 0; i < n; ++i) {
        JSCValue* item = jsc_value_object_get_property_at_index(value, guint(i));
        out.push_back(jsText(item));
        g_object_unref(item);
    }
    return out;
}

// "scheme://host:port" as WebKit sees the address; "" for an address without an origin.
std::string originOf(const std::string& url) {
    if (url.empty()) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(url.c_str());
    if (!origin) return {};
    const char* scheme = webkit_security_origin_get_protocol(origin);
    const char* host = webkit_security_origin_get_host(origin);
    std::string out;
    if (scheme && host && *host) {
        guint16 port = webkit_security_origin_get_port(origin);
        // WebKit gives port 0 for a scheme's default port. Writing it out makes an http address
        // without a port and one with :80 the same text, so origins compare as plain strings.
        if (port == 0) port = std::string(scheme) == "https" ? 443 : std::string(scheme) == "http" ? 80 : 0;
        out = std::string(scheme) + "://" + host + ":" + std::to_string(port);
    }
    webkit_security_origin_unref(origin);
    return out;
}

UIWebViewNavigationType navigationTypeOf(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return UIWebViewNavigationTypeLinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return UIWebViewNavigationTypeFormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return UIWebViewNavigationTypeBackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return UIWebViewNavigationTypeReload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return UIWebViewNavigationTypeFormResubmitted;
    default:
        return UIWebViewNavigationTypeOther;
    }
}

// Asked in two places: load() refuses other addresses at once, while decide() records the page's
// own attempts at them as probes.
bool mayLoad(const std::string& url) { return isLoopbackURL(url) || url == "about:blank"; }

platform::Error cannotFindHost(const std::string& url) {
    return {NSURLErrorDomain, NSURLErrorCannotFindHost, "A server with the specified hostname could not be found: " + url};
}

// One web view's engine state; callbacks reach it through weak references.
class Page : public std::enable_shared_from_this<Page> {
public:
    Page(WebKitWebContext* context, std::weak_ptr<WebEngineClient> client, CGSize size)
        : client_(std::move(client)), size_(size) {
        content_ = webkit_user_content_manager_new();
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content_, nullptr));
        // A new widget has a floating reference; sinking it makes it this object's own, so the
        // view lives until the destructor lets go, even after the window is destroyed.
        g_object_ref_sink(view_);
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        // Gives the view a toplevel to be laid out and drawn in without a visible window.
        window_ = gtk_offscreen_window_new();
        g_object_ref_sink(window_);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        applySize();
        gtk_widget_show_all(window_);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&Page::onDecidePolicy), this);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&Page::onLoadChanged), this);
        g_signal_connect(view_, "load-failed", G_CALLBACK(&Page::onLoadFailed), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Page::onTerminated), this);
    }

    ~Page() {
        // The handlers hold a raw pointer to this object, and stopping the load or destroying the
        // window may emit signals, so they are disconnected first.
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(content_, this);
        for (const auto& f : functions_)
            webkit_user_content_manager_unregister_script_message_handler_in_world(content_, f.name.c_str(),
                                                                                   kBridgeWorld);
        webkit_web_view_stop_loading(view_);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        g_object_unref(view_);
        g_object_unref(content_);
    }

    // Leaves two marks for the callbacks: expected_ lets decide() pass the address without asking
    // should-start again, and ownStart_ tells onLoadChanged() that this start is not the page's
    // own. A refused address ends the load before it and is answered with a failure on a later
    // main-queue turn, not within this call.
    void load(const std::string& url, std::uint64_t token) {
        token_ = token;
        failed_ = false;
        if (!mayLoad(url)) {
            expected_.clear();
            webkit_web_view_stop_loading(view_);
            post([token, url](Page&, WebEngineClient& c) { c.engineLoadFailed(token, cannotFindHost(url)); });
            return;
        }
        ownStart_ = true;
        expected_ = url;
        webkit_web_view_load_uri(view_, url.c_str());
    }

    void loadHTML(const std::string& html, const std::string& baseURL, std::uint64_t token) {
        token_ = token;
        failed_ = false;
        // WebKit uses about:blank as the address of HTML without a base, and decide() compares
        // with that.
        expected_ = baseURL.empty() ? "about:blank" : baseURL;
        ownStart_ = true;
        webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
    }

    void stop() {
        // Both marks go, or the page's next navigation of its own would pass for the stopped load.
        expected_.clear();
        ownStart_ = false;
        ++token_;  // whatever the stopped load still reports belongs to no load of the view
        webkit_web_view_stop_loading(view_);
    }

    void setSize(CGSize size) {
        if (size.width == size_.width && size.height == size_.height) return;
        size_ = size;
        applySize();
        // A new size needs new pixels, but only once a page has been read; before that readDone()
        // takes the first picture.
        if (shown_) snapshot([](Page&) {});
    }

    // Blocks the caller while GLib runs, up to kScriptWait. A script that fails, times out or
    // gives null or undefined returns "", so these look alike to the caller.
    std::string evaluate(const std::string& script) {
        struct Answer {
            bool done = false;
            std::string text;
        };
        // Shared with the callback, which may come after the wait has timed out and this call has
        // returned. The callback has its own reference, passed as a heap-allocated pointer that it
        // deletes.
        auto answer = std::make_shared<Answer>();
        webkit_web_view_evaluate_javascript(
            view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Answer>> held(static_cast<std::shared_ptr<Answer>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    (*held)->text = jsText(value);
                    g_object_unref(value);
                }
                if (error) g_error_free(error);
                (*held)->done = true;
            },
            new std::shared_ptr<Answer>(answer));
        if (!pumpUntil([answer] { return answer->done; }, kScriptWait)) diagnose("web engine", "script timed out");
        return answer->text;
    }

    void addScriptFunction(const std::string& name, const std::string& originURL) {
        // A name is registered once; a second call with it keeps the first origin.
        for (const auto& f : functions_)
            if (f.name == name) return;
        const std::string origin = originOf(originURL);
        if (origin.empty()) {
            diagnose("web engine", "no origin for " + name);
            return;
        }
        functions_.push_back({name, origin});
        // Connected before registering, so no message comes in without a receiver. The function
        // appears in a page only when scriptsFor() next runs, not in the one already shown.
        g_signal_connect(content_, ("script-message-received::" + name).c_str(), G_CALLBACK(&Page::onScriptMessage),
                         this);
        webkit_user_content_manager_register_script_message_handler_in_world(content_, name.c_str(), kBridgeWorld);
    }

private:
    // The origin is in the form originOf() gives, ready to be compared as text.
    struct Function {
        std::string name, origin;
    };

    void applySize() {
        // Fractions are cut off and each side is at least 1: a view of 0 × 44.5 becomes 1 × 44.
        gtk_widget_set_size_request(GTK_WIDGET(view_), std::max(1, int(size_.width)), std::max(1, int(size_.height)));
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(size_.width)), std::max(1, int(size_.height)));
    }

    // Hands `work` to the main queue, to run while the page and its client live.
    void post(std::function<void(Page&, WebEngineClient&)> work) {
        std::weak_ptr<Page> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, work = std::move(work)] {
            // Page and client stay locked while the work runs, so a client that drops its web view
            // during the call does not free the page under it.
            auto page = weak.lock();
            if (!page) return;
            if (auto client = page->client_.lock()) work(*page, *client);
        });
    }

    // The user scripts of the page about to be shown: the app's functions for its origin only.
    void scriptsFor(const std::string& url) {
        // Starts from none, so a function meant for the last page's origin does not stay for the
        // next.
        webkit_user_content_manager_remove_all_scripts(content_);
        const std::string origin = originOf(url);
        for (const auto& f : functions_) {
            if (origin.empty() || origin != f.origin) continue;
            // A call with 1 and "a" shows the path: the page script makes the text ["1","a"] the
            // event's detail, the bridge script parses it and posts the array, and jsTexts() reads
            // the two strings. Only text crosses between the worlds.
            const std::string event = "tessavo-" + f.name;
            // The page's world: the function the page calls. It hands its arguments as texts to
            // the bridge world through an event on the document.
            const std::string pageScript = "window['" + f.name +
                                           "'] = function () { document.dispatchEvent(new CustomEvent('" + event +
                                           "', { detail: JSON.stringify(Array.prototype.map.call(arguments, "
                                           "function (a) { return String(a); })) })); };";
            const std::string bridgeScript = "document.addEventListener('" + event +
                                             "', function (e) { if (typeof e.detail === 'string') "
                                             "window.webkit.messageHandlers['" + f.name +
                                             "'].postMessage(JSON.parse(e.detail)); });";
            for (const auto& [source, world] :
                 {std::pair<std::string, const char*>{pageScript, nullptr}, {bridgeScript, kBridgeWorld}}) {
                // Injected at document start, so the function is there before the page's own
                // scripts run, and in the top frame only.
                WebKitUserScript* script =
                    world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                             nullptr, nullptr)
                          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
                webkit_user_content_manager_add_script(content_, script);
                webkit_user_script_unref(script);
            }
        }
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
        return static_cast<Page*>(data)->decide(decision, type);
    }

    // Returns TRUE on every path: the decision has been made here or will be made on the main
    // queue, and WebKit must not apply its default.
    gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // Scripts are chosen when the main page's response is in but its document has not
            // begun, by the address of that response. Responses for frames and other resources
            // leave them as they are.
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
                scriptsFor(webkit_uri_response_get_uri(r));
            }
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // WebKit writes an empty path as "/", so an address of just scheme, host and port comes
        // back one character longer than it was asked for.
        if (!expected_.empty() && (url == expected_ || url == expected_ + "/")) {
            // The load the web view asked for (it has already had should-start).
            expected_.clear();
            // originOf() finds no origin in about:blank, so this takes away the functions of the
            // page before.
            if (url.rfind("about:", 0) == 0) scriptsFor(url);
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The page's own navigation: the web view's should-start decides, on a main-queue turn.
        const UIWebViewNavigationType navigation = navigationTypeOf(action);
        if (!mayLoad(url)) {
            // An address that never loads (the app bridge's): WebKit does not say which frame
            // navigates, so it goes ahead and cannot be shown. Only the main frame's attempt
            // reaches the view (a start, then "cannot show"): then should-start has it. A
            // frame's fails inside the frame and nothing acts on it.
            probes_.push_back({url, navigation});
            // Attempts of inner frames may stay unmatched and would pile up; past 8 the oldest
            // goes.
            if (probes_.size() > 8) probes_.erase(probes_.begin());
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // The decision has to outlive the signal; this reference keeps it until the queued work
        // has answered it and lets it go.
        g_object_ref(decision);
        std::weak_ptr<Page> weak = weak_from_this();
        platform::DispatchQueue::main()->async([weak, decision, url, navigation] {
            auto page = weak.lock();
            auto client = page ? page->client_.lock() : nullptr;
            // A page or client that is gone counts as a refusal, so the decision is answered in
            // each case.
            if (!client || !client->engineShouldStart(url, navigation))
                webkit_policy_decision_ignore(decision);
            else
                webkit_policy_decision_use(decision);
            g_object_unref(decision);
        });
        return TRUE;
    }

    // The main frame tried an address that cannot be shown: should-start for it, now.
    bool mainFrameProbe(const std::string& url) {
        auto it = std::find_if(probes_.begin(), probes_.end(), [&](const auto& p) { return p.first == url; });
        if (it == probes_.end()) return false;
        const UIWebViewNavigationType navigation = it->second;
        probes_.erase(it);
        post([url, navigation](Page& p, WebEngineClient& c) {
            if (!c.engineShouldStart(url, navigation)) return;
            // The client names the token of the page's own load, and the failure that follows has
            // to carry that one.
            p.token_ = c.enginePageStarted(url);
            c.engineLoadFailed(p.token_, cannotFindHost(url));
        });
        return true;
    }

    // A start held while it may be a probe's becomes the page's own once it goes on.
    void releaseStart() {
        if (!std::exchange(heldStart_, false)) return;
        // Read now, because the view may have moved on by the time the posted work runs.
        const char* at = webkit_web_view_get_uri(view_);
        const std::string url = at ? at : "";
        post([url](Page& p, WebEngineClient& c) { p.token_ = c.enginePageStarted(url); });
    }

    static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* page = static_cast<Page*>(data);
        // Comes first, so the client hears that a page started before it hears that it finished.
        if (event != WEBKIT_LOAD_STARTED) page->releaseStart();
        if (event == WEBKIT_LOAD_FINISHED) page->loadFinished();
        if (event != WEBKIT_LOAD_STARTED) return;
        // Moves on with each main-frame start, which makes posted answers of earlier loads stale.
        ++page->seq_;
        page->failed_ = false;
        // load() and loadHTML() have already set the token for this start, so the client is not
        // told of it.
        if (std::exchange(page->ownStart_, false)) return;
        // The main frame follows the page's own navigation: the web view's load from now on
        // (held while the start may be an address that cannot be shown).
        page->heldStart_ = true;
        // With no attempt on record the start cannot be a probe's, so it need not be held.
        if (page->probes_.empty()) page->releaseStart();
        (void)view;
    }

    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* page = static_cast<Page*>(data);
        // For a main-frame probe the held start is dropped, and the client hears of a start only
        // if should-start agrees. Returning TRUE keeps WebKit from showing its own error page,
        // here and below.
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) && page->heldStart_ &&
            page->mainFrameProbe(uri ? uri : "")) {
            page->heldStart_ = false;
            page->failed_ = true;  // its "finished" is no page's
            return TRUE;
        }
        page->releaseStart();
        // A load stopped for a newer one, or by the web view, has been answered already.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
            // WebKit reports finished after a failure too, and failed_ makes loadFinished() pass
            // over it.
            page->failed_ = true;
            return TRUE;
        }
        page->failed_ = true;
        // The failure counts only if no newer start comes before the posted work runs. token_, on
        // the other hand, is read when that work runs, so that a start posted by releaseStart()
        // above can set it first.
        const std::uint64_t seq = page->seq_;
        long code = NSURLErrorCannotConnectToHost;
        if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            code = NSURLErrorCancelled;
        platform::Error failure{NSURLErrorDomain, code, std::string(error->message) + ": " + (uri ? uri : "")};
        page->post([seq, failure](Page& p, WebEngineClient& c) {
            if (p.seq_ == seq) c.engineLoadFailed(p.token_, failure);
        });
        return TRUE;
    }

    static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* page = static_cast<Page*>(data);
        diagnose("web engine", reason == WEBKIT_WEB_PROCESS_CRASHED ? "the page's process crashed"
                                                                      : "the page's process ended");
        page->post([](Page& p, WebEngineClient& c) {
            c.engineLoadFailed(p.token_, {NSURLErrorDomain, NSURLErrorCannotConnectToHost, "the page's process ended"});
        });
    }

    // The arguments are copied into strings here because the result belongs to the signal, while
    // the client is called later from the main queue. A message goes on only if the main frame's
    // origin is one that a function was registered for; otherwise it ends in a diagnostic.
    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* page = static_cast<Page*>(data);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const char* at = webkit_web_view_get_uri(page->view_);
        const std::string origin = originOf(at ? at : "");
        // Which function: the one whose origin the main frame's page has.
        const std::vector<std::string> arguments = jsTexts(value);
        for (const auto& f : page->functions_) {
            if (f.origin != origin) continue;
            const std::string name = f.name;
            page->post([name, arguments](Page&, WebEngineClient& c) { c.engineScriptMessage(name, arguments); });
            return;
        }
        diagnose("web engine", "a page function called from a page of another origin");
    }

    void loadFinished() {
        if (failed_) return;
        // readDone() comes later, once the script has run; this remembers which start it answers.
        finishingSeq_ = seq_;
        // The callback may outlive the page, so it gets a weak reference on the heap and deletes
        // it.
        auto* held = new std::weak_ptr<Page>(weak_from_this());
        static const char* const kRead =
            "[document.title, document.documentElement ? document.documentElement.outerHTML : '']";
        webkit_web_view_evaluate_javascript(
            view_, kRead, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<Page>> weak(static_cast<std::weak_ptr<Page>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                auto texts = jsTexts(value);
                if (value) g_object_unref(value);
                if (error) g_error_free(error);
                auto page = weak->lock();
                if (!page) return;
                // A script that failed gives no texts; padding to two lets the load finish with an
                // empty title and empty HTML.
                texts.resize(2);
                page->readDone(std::move(texts[0]), std::move(texts[1]));
            },
            held);
    }

    // The picture goes out before the finish: snapshot() posts the pixels and then runs its
    // follow-up, which it does even when no picture could be taken. If start 4 comes while the
    // picture of load 3 is being made, seq_ no longer equals 3 and the finish is dropped.
    void readDone(std::string title, std::string html) {
        const std::uint64_t seq = finishingSeq_;
        const char* at = webkit_web_view_get_uri(view_);
        std::string url = at ? at : "";
        shown_ = true;
        snapshot([seq, url, title, html](Page& page) {
            page.post([seq, url, title, html](Page& p, WebEngineClient& c) {
                if (p.seq_ == seq) c.engineLoadFinished(p.token_, url, title, html);
            });
        });
    }

    // The visible page's pixels to the web view, then `then`.
    void snapshot(std::function<void(Page&)> then) {
        struct Call {
            std::weak_ptr<Page> page;
            std::function<void(Page&)> then;
        };
        webkit_web_view_get_snapshot(
            view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* error = nullptr;
                cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
                auto page = call->page.lock();
                if (error) {
                    if (page) diagnose("web engine", std::string("no snapshot: ") + error->message);
                    g_error_free(error);
                }
                if (page && surface) page->showPixels(surface);
                if (surface) cairo_surface_destroy(surface);
                if (page) call->then(*page);
            },
            new Call{weak_from_this(), std::move(then)});
    }

    void showPixels(cairo_surface_t* surface) {
        // The snapshot may be any kind of surface: copied into an image surface for the layer.
        const int width = std::max(1, int(size_.width)), height = std::max(1, int(size_.height));
        double sx = 1, sy = 1;
        cairo_surface_get_device_scale(surface, &sx, &sy);
        int pw = width, ph = height;
        // An image surface knows its size in pixels; for other kinds it follows from the device
        // scale, so a view 320 wide at scale 2 gives 640.
        if (cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE) {
            pw = cairo_image_surface_get_width(surface);
            ph = cairo_image_surface_get_height(surface);
        } else {
            pw = int(width * sx);
            ph = int(height * sy);
        }
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        cairo_t* cr = cairo_create(image);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // At scale 1 the copy is pixel for pixel; the surface gets its own scale back afterwards.
        cairo_surface_set_device_scale(surface, 1, 1);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_surface_set_device_scale(surface, sx, sy);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        // Pixels over view width give the picture's scale: 640 for a view 320 wide is 2.
        auto picture = UIImage::imageWithSurface(image, double(pw) / width);
        cairo_surface_destroy(image);
        post([picture](Page&, WebEngineClient& c) { c.enginePixels(picture); });
    }

    std::weak_ptr<WebEngineClient> client_;
    CGSize size_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::vector<Function> functions_;
    // Address of a load asked for that decide() has not yet seen; empty when there is none.
    std::string expected_;
    std::uint64_t token_ = 0;        // the web view's load the page is in (main queue)
    std::uint64_t seq_ = 0;          // main-frame loads started
    std::uint64_t finishingSeq_ = 0;
    bool ownStart_ = false;          // the next start is the web view's own load
    // The current load ended without a page, so its finished event is skipped.
    bool failed_ = false;
    // Set once a page has been read and never cleared.
    bool shown_ = false;
    bool heldStart_ = false;         // a main-frame start not yet told to the web view
    std::vector<std::pair<std::string, UIWebViewNavigationType>> probes_;  // oldest first
};

// Page needs a shared_ptr for its weak references, while the engine interface hands out a
// unique_ptr; this wrapper joins the two. Destroying it gives up the owning reference, after which
// callbacks and posted work find the page gone.
class PageHandle : public WebEnginePage {
public:
    explicit PageHandle(std::shared_ptr<Page> page) : page_(std::move(page)) {}
    void load(const std::string& url, std::uint64_t token) override { page_->load(url, token); }
    void loadHTML(const std::string& html, const std::string& baseURL, std::uint64_t token) override {
        page_->loadHTML(html, baseURL, token);
    }
    void stop() override { page_->stop(); }
    void setSize(CGSize size) override { page_->setSize(size); }
    std::string evaluate(const std::string& script) override { return page_->evaluate(script); }
    void addScriptFunction(const std::string& name, const std::string& originURL) override {
        page_->addScriptFunction(name, originURL);
    }

private:
    std::shared_ptr<Page> page_;
};

class WebKitEngine : public WebEngine {
public:
    WebKitEngine() {
        // Ephemeral: cookies, caches and storage stay in memory, shared by the pages made from
        // this context.
        context_ = webkit_web_context_new_ephemeral();
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Hosts that bypass the proxy; the list has to end with nullptr. The proxy covers what
        // mayLoad() is not asked about, such as the images and scripts of a page.
        static const char* const kLoopback[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
        WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNowhereProxy, kLoopback);
        webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context_),
                                                               WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
        webkit_network_proxy_settings_free(proxy);
    }
    std::unique_ptr<WebEnginePage> makePage(std::weak_ptr<WebEngineClient> client, CGSize size) override {
        return std::make_unique<PageHandle>(std::make_shared<Page>(context_, std::move(client), size));
    }

private:
    WebKitWebContext* context_ = nullptr;  // lives with the process
};

}  // namespace

bool startWebKitEngine(std::string* error) {
    // The setup runs once, on the first call. Later calls repeat its outcome, even a failure, and
    // the static text lets them give the same reason.
    static std::string failure;
    static const bool started = [] {
        if (!platform::RunLoop::isMainThread()) {
            failure = "the web engine starts on the main thread";
            return false;
        }
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            failure = "no display: DISPLAY is not set (the web engine draws on an X display; Xvfb will do)";
            return false;
        }
        // No GPU under a virtual X server: software drawing without the compositor.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // This call and the next work only before GTK starts, so they stand ahead of
        // gtk_init_check().
        gdk_set_allowed_backends("x11");
        gtk_disable_setlocale();  // the process's locale stays the app's
        if (!gtk_init_check(nullptr, nullptr)) {
            failure = std::string("GTK cannot open the display ") + display;
            return false;
        }
        // The run loop gets its GLib hooks before the engine is installed, so pages never exist
        // without something to serve them.
        auto foreign = std::make_shared<platform::RunLoop::ForeignLoop>();
        foreign->dispatch = [] { return pump().dispatch(); };
        foreign->wait = [](Clock::time_point until, bool untimed) { pump().wait(until, untimed); };
        foreign->wake = [] { pump().wake(); };
        platform::RunLoop::main().setForeignLoop(std::move(foreign));
        WebEngine::install(std::make_shared<WebKitEngine>());
        return true;
    }();
    if (!started && error) *error = failure;
    return started;
}

}  // namespace ui::web
