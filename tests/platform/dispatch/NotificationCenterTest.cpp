/*
 * Posts notifications to a center local to each test and checks which observers hear them, where
 * their blocks run and what removal does. An observer added without a queue runs inside post, so
 * its effects can be read as soon as post returns. One added with a queue runs later, so those
 * tests hold the queue with a semaphore, look at the state in between, then signal and flush.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Helpers.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

using platform::DispatchQueue;
using platform::DispatchSemaphore;
using platform::Notification;
using platform::NotificationCenter;
using platform::Value;
using namespace dispatchtest;

TEST(NotificationCenter, FiltersByNameAndSender) {
    NotificationCenter center;
    auto senderA = std::make_shared<int>(1);
    auto senderB = std::make_shared<int>(2);
    // Maps labels to senders both ways: to pick an observer's filter, and to turn a received
    // object back into readable text. The null entry serves as "any sender" in a filter and as "no
    // sender" in a post.
    const std::map<std::string, std::shared_ptr<void>> senders = {{"-", nullptr}, {"A", senderA}, {"B", senderB}};

    struct Observer {
        std::string name;    // "" = any
        std::string sender;  // "-" = any
        std::vector<std::string> expected;
    };
    // Posts, in order: login from A, login from B, logout from A, login with no sender.
    std::vector<Observer> observers = {
        {"", "-", {"login/A", "login/B", "logout/A", "login/-"}},
        {"login", "-", {"login/A", "login/B", "login/-"}},
        {"login", "A", {"login/A"}},
        {"", "B", {"login/B"}},
        {"other", "-", {}},
    };
    // Sized before any observer is added, as each block writes to its own slot by index.
    std::vector<std::vector<std::string>> got(observers.size());
    for (std::size_t i = 0; i < observers.size(); ++i) {
        center.addObserver(observers[i].name, senders.at(observers[i].sender), nullptr,
                           [&got, i, &senders](const Notification& n) {
                               // Stays "?" if the object matches no known sender, so a wrong
                               // object shows up in the comparison.
                               std::string who = "?";
                               for (const auto& [label, s] : senders)
                                   if (s == n.object) who = label;
                               got[i].push_back(n.name + "/" + who);
                           });
    }
    center.post("login", senderA);
    center.post("login", senderB);
    center.post("logout", senderA);
    // A post with no sender reaches only observers that accept any sender: the first two rows get
    // "login/-", while the one bound to A does not.
    center.post("login");
    for (std::size_t i = 0; i < observers.size(); ++i) {
        EXPECT_EQ(got[i], observers[i].expected) << "observer " << i;
    }
}

TEST(NotificationCenter, QueueObserversRunThereLaterAndOthersRunInPost) {
    NotificationCenter center;
    auto q = DispatchQueue::serial("observer");
    DispatchSemaphore gate(0);
    q->async([gate]() mutable { gate.waitForever(); });

    std::atomic<bool> queuedRan{false}, queuedOnQueue{false};
    // Not atomic, unlike the flags: it is written on q and read only after the flush has waited
    // for that block.
    Value queuedInfo;
    std::thread::id inlineThread;
    center.addObserver("n", nullptr, q, [&](const Notification& n) {
        queuedOnQueue = q->isCurrent();
        queuedInfo = n.userInfo;
        queuedRan = true;
    });
    center.addObserver("n", nullptr, nullptr, [&](const Notification&) { inlineThread = std::this_thread::get_id(); });

    // The info is a temporary that is gone before the gate opens, so the queued delivery needs its
    // own hold on the contents.
    center.post("n", nullptr, Value{{"k", "v"}});
    EXPECT_EQ(inlineThread, std::this_thread::get_id());
    EXPECT_FALSE(queuedRan);  // its queue is still held
    gate.signal();
    flush(q);
    EXPECT_TRUE(queuedRan);
    EXPECT_TRUE(queuedOnQueue);
    EXPECT_EQ(queuedInfo, (Value{{"k", "v"}}));
}

TEST(NotificationCenter, ObserversMayRemoveObserversAndPostFromTheirBlocks) {
    NotificationCenter center;
    std::vector<std::string> log;
    // Declared ahead of the blocks, which capture them by reference; both hold their real tokens
    // by the time anything is posted.
    NotificationCenter::ObserverToken first = 0, second = 0;
    first = center.addObserver("ping", nullptr, nullptr, [&](const Notification&) {
        log.push_back("first");
        center.removeObserver(first);   // itself
        center.removeObserver(second);  // a later observer of this same post
        center.post("pong");
    });
    second = center.addObserver("ping", nullptr, nullptr, [&](const Notification&) { log.push_back("second"); });
    center.addObserver("pong", nullptr, nullptr, [&](const Notification&) { log.push_back("pong"); });

    // Posting and removing from inside a block would hang if post held a non-recursive lock while
    // calling observers, hence the time limit.
    EXPECT_TRUE(finishesWithin([&] {
        center.post("ping");
        center.post("ping");
    })) << "deadlocked";
    // The first ping runs "first", which removes both ping observers and posts "pong" from within;
    // "second" is then skipped although it was registered when the post began. The second ping
    // finds no observer.
    EXPECT_EQ(log, (std::vector<std::string>{"first", "pong"}));
}

TEST(NotificationCenter, RemovedObserverMissesDeliveriesStillQueued) {
    NotificationCenter center;
    auto q = DispatchQueue::serial("late");
    DispatchSemaphore gate(0);
    q->async([gate]() mutable { gate.waitForever(); });
    std::atomic<int> calls{0};
    auto token = center.addObserver("n", nullptr, q, [&](const Notification&) { ++calls; });
    center.post("n");
    // Removal comes after the post has queued its delivery and before the gate lets it run, so
    // being registered at post time is not enough to be called.
    center.removeObserver(token);
    gate.signal();
    flush(q);
    EXPECT_EQ(calls.load(), 0);
}
