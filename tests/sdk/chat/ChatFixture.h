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
#include "support/FakeHTTPServer.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"

namespace chattest {

inline platform::net::FakeNetworkSource& network() { return kqtest::processNetwork(); }

// Sets the connection (Wi-Fi or none) and waits until the device manager's monitor has it.
inline bool setNetwork(bool reachable) { return kqtest::setProcessNetwork(reachable); }

struct Recorder : KQChatManagerDelegate {
    struct Event {
        std::string text;
        std::shared_ptr<platform::DispatchQueue> queue;
        std::int64_t code = 0;
    };
    void didReceivePromptStr(const std::string& prompt) override { add({prompt, platform::DispatchQueue::current()}); }
    void didRegisterNewAccount(const std::string& username, const std::string& password,
                               std::shared_ptr<KQError> error) override {
        add({username + "|" + password, platform::DispatchQueue::current(), error ? error->errorCode() : 0});
    }
    void add(Event e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        count.increment();
    }
    std::vector<Event> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<Event> events;
    kqtest::Counter count;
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
