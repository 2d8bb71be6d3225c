/*
 * Receives for many UDP sockets on one worker thread. add and remove queue a descriptor under
 * mutex_ and wake the worker through an eventfd; the worker applies the queues between polls, so
 * it alone changes watched_. Each datagram goes to its socket's deliver on that thread, and a
 * watched descriptor is closed here once its removal is applied.
 */
#include "voice/voe/UdpSocketManager.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "voice/voe/UdpSocketPosix.h"

namespace voe {

namespace {

platform::Mutex gSharedMutex;
std::weak_ptr<UdpSocketManager> gShared GUARDED_BY(gSharedMutex);

}  // namespace

std::shared_ptr<UdpSocketManager> UdpSocketManager::acquire() {
    // Held across the construction so that two callers cannot each start a worker. The weak
    // pointer keeps nothing alive: after the last holder lets go, the next call builds a new
    // manager.
    platform::MutexLock lock(gSharedMutex);
    auto manager = gShared.lock();
    if (!manager) {
        manager.reset(new UdpSocketManager);
        gShared = manager;
    }
    return manager;
}

UdpSocketManager::UdpSocketManager() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    worker_ = std::thread([this] { run(); });
}

UdpSocketManager::~UdpSocketManager() {
    // Set before the wake-up, so the worker sees it when poll returns.
    stop_ = true;
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();  // the last holder let go inside a callback
        else
            worker_.join();
    }
    for (auto& [fd, socket] : watched_) ::close(fd);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool UdpSocketManager::add(UdpSocketPosix* socket, int fd) {
    // On false the descriptor has not been taken over and stays the caller's to close.
    if (fd < 0 || fd > kMaxDescriptor) return false;
    {
        platform::MutexLock lock(mutex_);
        toAdd_.emplace_back(fd, socket);
    }
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    return true;
}

// On another thread this returns only after the worker has dropped the descriptor between two
// rounds of delivery, so the socket gets no further deliver for it. Such a caller must hold no
// lock that deliver needs, or the two wait for each other.
void UdpSocketManager::remove(int fd) {
    platform::MutexLock lock(mutex_);
    // Not yet picked up: drop it here.
    auto pending = std::find_if(toAdd_.begin(), toAdd_.end(), [fd](const auto& e) { return e.first == fd; });
    if (pending != toAdd_.end()) {
        toAdd_.erase(pending);
        ::close(fd);
        return;
    }
    toRemove_.push_back(fd);
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    // The worker would wait here for a notification that only it can give.
    if (worker_.get_id() == std::this_thread::get_id()) return;  // applied at the next pass
    removed_.wait(lock, [&] {
        mutex_.assertHeld();
        return std::find(toRemove_.begin(), toRemove_.end(), fd) == toRemove_.end();
    });
}

void UdpSocketManager::applyPending() {
    platform::MutexLock lock(mutex_);
    for (int fd : toRemove_) {
        // The erase result keeps a number queued twice from being closed twice.
        if (watched_.erase(fd)) ::close(fd);
    }
    const bool any = !toRemove_.empty();
    toRemove_.clear();
    for (auto& [fd, socket] : toAdd_) watched_[fd] = socket;
    toAdd_.clear();
    if (any) removed_.notifyAll();
}

void UdpSocketManager::run() {
    pthread_setname_np(pthread_self(), "UdpSocketManage");  // the kernel keeps 15 characters
    std::vector<pollfd> fds;
    std::vector<UdpSocketPosix*> owners;
    std::uint8_t buffer[UdpSocketPosix::kMaxDatagram];
    while (!stop_) {
        applyPending();
        fds.clear();
        owners.clear();
        // Entry 0 is the wake-up, and owners keeps the same indexes as fds. A negative descriptor
        // is ignored by poll, so without an eventfd changes wait for the timeout.
        fds.push_back({wakeFd_, POLLIN, 0});
        owners.push_back(nullptr);
        for (auto& [fd, socket] : watched_) {
            fds.push_back({fd, POLLIN, 0});
            owners.push_back(socket);
        }
        const int ready = ::poll(fds.data(), fds.size(), kWaitMs);
        // A timeout or an interrupted poll just starts a new pass, which applies the queues and
        // tests stop_ again.
        if (ready <= 0) continue;
        if (fds[0].revents & POLLIN) {
            // One read clears the counter however many writes came; left unread, it would make
            // every later poll return at once.
            std::uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        // One datagram per socket and pass, so a busy socket cannot hold up the others; poll
        // reports what is left next time.
        for (std::size_t i = 1; i < fds.size() && !stop_; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_storage from{};
            socklen_t fromLength = sizeof from;
            // A longer datagram is cut to the buffer; an empty one is not delivered.
            const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 1) owners[i]->deliver(buffer, static_cast<std::size_t>(n), from);
        }
    }
}

}  // namespace voe
