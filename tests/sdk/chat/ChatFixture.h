#pragma once
// Chat-manager tests: a fake network (Wi-Fi) installed before the first manager is made, a
// fresh home per test, and a delegate that records what reaches it and on which queue.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/Reachability.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Value.h"
#include "support/ChatEventRecorder.h"
#include "support/FakeHTTPServer.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"

namespace chattest {

inline platform::net::FakeNetworkSource& network() { return kqtest::processNetwork(); }

// Sets the connection (Wi-Fi or none) and waits until the device manager's monitor has it.
inline bool setNetwork(bool reachable) { return kqtest::setProcessNetwork(reachable); }

// The prompts and registrations of the shared recorder, in this suite's wording: a prompt's
// text, or "user|password" with the error's code; each with the queue it arrived on.
class Recorder : public kqtest::ChatEventRecorder {
public:
    struct Event {
        std::string text;
        std::shared_ptr<platform::DispatchQueue> queue;
        std::int64_t code = 0;
    };
    // How many came; waitFor(n) waits until n did.
    class Count {
    public:
        explicit Count(Recorder& recorder) : recorder_(recorder) {}
        int value() const { return static_cast<int>(recorder_.events().size()); }
        bool waitFor(int atLeast, std::chrono::seconds limit = std::chrono::seconds(20)) {
            return recorder_.waitUntil([&](const auto& all) { return int(all.size()) >= atLeast; }, limit);
        }

    private:
        Recorder& recorder_;
    };

    Recorder() : ChatEventRecorder({kDidReceivePromptStr, kDidRegisterNewAccount}) {}

    std::vector<Event> snapshot() const {
        std::vector<Event> out;
        for (const auto& e : events()) {
            std::string text = e.words.empty() ? std::string() : e.words[0];
            if (e.selector == kDidRegisterNewAccount) text += "|" + (e.words.size() > 1 ? e.words[1] : std::string());
            out.push_back({text, e.queue, e.code});
        }
        return out;
    }

    Count count{*this};
};

class ChatTest : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        network();
        ASSERT_TRUE(setNetwork(true));
        chat = KQChatManager::sharedInstance();
    }
    std::shared_ptr<KQChatManager> chat;
};

// A fake REST server that records each request and answers with the reply set last; while
// it lives the SDK configuration's REST address points at it (plain HTTP, IP access off).
class RecordingRestServer {
public:
    struct Request {
        std::string method, path, authorization;
        platform::Value body;
    };
    RecordingRestServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            platform::Value body = req.body.empty() ? platform::Value() : platform::Value::parse(req.body, nullptr, false);
            requests_.push_back({req.method, req.path, req.get_header_value("Authorization"), body});
            res.status = status_;
            res.set_content(reply_.dump(), "application/json");
        };
        server_.server().Get("/.*", handler);
        server_.server().Put("/.*", handler);
        server_.server().Post("/.*", handler);
        server_.start();
        auto sdk = KQSDKConfigModel::shareSDKConfig();
        sdk->setEnableIPAccess(false);
        sdk->setUsingHttps(false);
        sdk->setApiAddress(server_.hostPort());
    }
    ~RecordingRestServer() { KQSDKConfigModel::shareSDKConfig()->setApiAddress("127.0.0.1:1"); }

    void answer(int status, platform::Value body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        reply_ = std::move(body);
    }
    // The requests since the last call.
    std::vector<Request> taken() {
        std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }

private:
    kqtest::FakeHTTPServer server_;
    std::mutex mutex_;
    std::vector<Request> requests_;
    int status_ = 200;
    platform::Value reply_ = platform::Value::object();
};

}  // namespace chattest
