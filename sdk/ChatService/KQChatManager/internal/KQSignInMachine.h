#pragma once
// The chat manager's sign-in state machine: the state (0-8) with the number of the attempt it
// belongs to, changed together by compare-and-swap so every step can check it is still its own
// attempt's; the attempt under way; the automatic sign-in's retry mark and count; and the two
// locks that order a sign-in's steps against a sign-off.
//
// Lock order: bodyLock() -> xmppStepLock() -> the attempt registry's lock -> an attempt's own
// lock. bodyLock() is held by the body of a sign-in and of a sign-off, so a sign-off waits for
// the sign-in step under way (host list, REST token, database, XMPP start) before it blanks the
// login info or closes the database. xmppStepLock() is held while an XMPP sign-in is checked and
// started, and while a sign-off or a time-out asks the session to end, so an attempt's delayed
// retry either starts before that (and its session is ended) or sees the attempt over.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchSemaphore.h"

// One sign-in attempt: its number, the credentials its XMPP step signs in with (and its
// failovers and retries again), and that step's wait and result.
class KQSignInAttempt {
public:
    using ErrorPtr = std::shared_ptr<KQError>;
    explicit KQSignInAttempt(std::uint64_t n) : number(n) {}
    const std::uint64_t number;
    std::string jid;       // set before the XMPP step starts, then only read
    std::string password;  // likewise
    platform::DispatchSemaphore semLogin{0};
    // Set by the sign-off that ends the attempt before it has finished.
    std::atomic<bool> interrupted{false};

    // Ends the XMPP wait with this result, once; false when it had ended already.
    bool finish(ErrorPtr error) EXCLUDES(lock_);
    bool isFinished() const EXCLUDES(lock_);
    ErrorPtr result() const EXCLUDES(lock_);

private:
    mutable platform::Mutex lock_;
    bool finished_ GUARDED_BY(lock_) = false;
    ErrorPtr error_ GUARDED_BY(lock_);
};

class KQSignInMachine {
public:
    using AttemptPtr = std::shared_ptr<KQSignInAttempt>;

    // The state word: attempt number above, state in the low byte.
    static constexpr std::uint64_t word(std::uint64_t attempt, std::int64_t state) {
        return attempt << 8 | static_cast<std::uint64_t>(state);
    }
    static constexpr std::int64_t stateOf(std::uint64_t w) { return static_cast<std::int64_t>(w & 0xff); }
    static constexpr std::uint64_t attemptOf(std::uint64_t w) { return w >> 8; }

    std::uint64_t currentWord() const { return word_; }
    std::int64_t state() const { return stateOf(word_); }
    // Sets the state, keeping the attempt number.
    void setState(std::int64_t state);
    // Moves `expected` to `desired` when the word is still `expected`; else `expected` becomes
    // the word found.
    bool exchange(std::uint64_t& expected, std::uint64_t desired) { return word_.compare_exchange_strong(expected, desired); }
    // Attempt n moves from one state to the next; false when the word is no longer (n, from).
    bool advance(std::uint64_t n, std::int64_t from, std::int64_t to);
    bool is(std::uint64_t n, std::int64_t state) const { return word_ == word(n, state); }

    // Claims the state 0 -> `claimedState` under a new attempt number and files the new
    // attempt; nullptr (with the state found) when the state was not 0.
    AttemptPtr claim(std::int64_t claimedState, std::int64_t* found) EXCLUDES(attemptLock_);
    // Back to 0 unless the attempt is over or a sign-off (state `loggingOff`) took the state.
    void release(std::uint64_t n, std::int64_t loggingOff);
    // The attempt of that number, when it is the one under way, is interrupted and its XMPP
    // wait ended without a result.
    void interrupt(std::uint64_t n) EXCLUDES(attemptLock_);

    platform::Mutex& bodyLock() RETURN_CAPABILITY(bodyLock_) { return bodyLock_; }
    platform::Mutex& xmppStepLock() RETURN_CAPABILITY(xmppStepLock_) { return xmppStepLock_; }

    // Automatic sign-in: run again when the network comes back, and the delayed retries so far.
    std::atomic<bool> needsRetry{false};
    std::atomic<std::int32_t> retryCount{0};

private:
    std::atomic<std::uint64_t> word_{0};
    platform::Mutex bodyLock_ ACQUIRED_BEFORE(xmppStepLock_);
    platform::Mutex xmppStepLock_ ACQUIRED_BEFORE(attemptLock_);
    platform::Mutex attemptLock_;
    AttemptPtr attempt_ GUARDED_BY(attemptLock_);
};
