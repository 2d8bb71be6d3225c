/*
 * Drives sign-in attempts through one atomic word that joins attempt number and state. claim opens
 * an attempt, advance and release change the word while it still carries that attempt's number,
 * and interrupt ends the attempt's wait through finish, where the first result stands.
 */
#include "ChatService/KQChatManager/internal/KQSignInMachine.h"

bool KQSignInAttempt::finish(ErrorPtr error) {
    {
        platform::MutexLock guard(lock_);
        if (finished_) return false;
        finished_ = true;
        error_ = std::move(error);
    }
    semLogin.signal();
    return true;
}

bool KQSignInAttempt::isFinished() const {
    platform::MutexLock guard(lock_);
    return finished_;
}

KQSignInAttempt::ErrorPtr KQSignInAttempt::result() const {
    platform::MutexLock guard(lock_);
    return error_;
}

void KQSignInMachine::setState(std::int64_t state) {
    std::uint64_t current = word_;
    // A failed exchange reloads current, so the new word is rebuilt from the latest attempt
    // number.
    while (!word_.compare_exchange_weak(current, word(attemptOf(current), state))) {
    }
}

bool KQSignInMachine::advance(std::uint64_t n, std::int64_t from, std::int64_t to) {
    std::uint64_t expected = word(n, from);
    return word_.compare_exchange_strong(expected, word(n, to));
}

KQSignInMachine::AttemptPtr KQSignInMachine::claim(std::int64_t claimedState, std::int64_t* found) {
    std::uint64_t current = word_;
    std::uint64_t claimed = 0;
    do {
        if (stateOf(current) != 0) {
            if (found) *found = stateOf(current);
            return nullptr;
        }
        // For example, attempt 3 in state 0 is 0x300; claiming it with state 1 gives 0x401, and
        // steps still holding number 3 no longer match.
        claimed = word(attemptOf(current) + 1, claimedState);
    } while (!word_.compare_exchange_weak(current, claimed));
    auto attempt = std::make_shared<KQSignInAttempt>(attemptOf(claimed));
    platform::MutexLock lock(attemptLock_);
    attempt_ = attempt;
    return attempt;
}

void KQSignInMachine::release(std::uint64_t n, std::int64_t loggingOff) {
    std::uint64_t mine = word_;
    while (attemptOf(mine) == n && stateOf(mine) != loggingOff && !word_.compare_exchange_weak(mine, word(n, 0))) {
    }
}

void KQSignInMachine::interrupt(std::uint64_t n) {
    AttemptPtr attempt;
    {
        platform::MutexLock lock(attemptLock_);
        if (attempt_ && attempt_->number == n) attempt = attempt_;
    }
    if (!attempt) return;
    // The flag is set before finish signals, so the woken waiter already sees it.
    attempt->interrupted = true;
    attempt->finish(nullptr);
}
