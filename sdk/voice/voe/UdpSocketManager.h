#pragma once
// The process-wide socket manager of the voice transports: one worker thread
// ("UdpSocketManagerPosixImplThread") that waits at most 10 ms at a time on every watched
// descriptor and hands each datagram (up to 2048 bytes) to its socket. Shared by reference
// count: the first transport makes it, the last one's release ends the worker.
//
// Threads: add and remove from any thread; remove waits until the worker has dropped the
// socket (never call it from the worker's own callback). The lists of pending changes are
// guarded by one lock; the worker applies them at the start of each pass.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace voe {

class UdpSocketPosix;

class UdpSocketManager {
public:
    static constexpr int kMaxDescriptor = 1023;
    static constexpr int kWaitMs = 10;

    // The shared manager, made on first use and ended when the last holder lets go.
    static std::shared_ptr<UdpSocketManager> acquire();
    ~UdpSocketManager();

    bool add(UdpSocketPosix* socket, int fd) EXCLUDES(mutex_);
    // Removes the descriptor and waits until the worker no longer uses it; the worker closes it.
    void remove(int fd) EXCLUDES(mutex_);

private:
    UdpSocketManager();
    void run();
    void applyPending() EXCLUDES(mutex_);

    platform::Mutex mutex_;
    platform::CondVar removed_;
    std::vector<std::pair<int, UdpSocketPosix*>> toAdd_ GUARDED_BY(mutex_);
    std::vector<int> toRemove_ GUARDED_BY(mutex_);
    std::map<int, UdpSocketPosix*> watched_;  // the worker's own
    int wakeFd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace voe
