#pragma once
// The two asynchronous forms of a manager operation, built over its synchronous form `work`.
// `work` returns the outcome as a std::tuple; its elements become the arguments of the event
// and of the completion. Both forms return at once and run `work` on `runQueue`: the global
// concurrent queue of default priority unless the operation names its own queue.
//
//  - asyncWithDelegates: the outcome goes to every delegate through `event(delegate, ...)`,
//    each on its own queue.
//  - asyncWithCompletion: the outcome goes only to `completion` (a std::function), on
//    `completionQueue` or the main queue when that is null; a null completion is not called
//    (the work still runs).
#include <memory>
#include <tuple>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"

class KQError;

namespace kqforms {

using Queue = std::shared_ptr<platform::DispatchQueue>;

template <class Delegate, class Work, class Event>
void asyncWithDelegates(std::shared_ptr<platform::MulticastDelegate<Delegate>> delegates, Work work, Event event,
                        Queue runQueue = nullptr) {
    (runQueue ? runQueue : platform::DispatchQueue::global())
        ->async([delegates = std::move(delegates), work = std::move(work), event = std::move(event)]() mutable {
            auto outcome = work();
            delegates->invoke([outcome = std::move(outcome), event](Delegate& d) {
                std::apply([&](const auto&... args) { event(d, args...); }, outcome);
            });
        });
}

template <class Work, class Completion>
void asyncWithCompletion(Work work, Completion completion, Queue completionQueue, Queue runQueue = nullptr) {
    (runQueue ? runQueue : platform::DispatchQueue::global())
        ->async([work = std::move(work), completion = std::move(completion),
                 completionQueue = std::move(completionQueue)]() mutable {
            auto outcome = work();
            if (!completion) return;
            (completionQueue ? completionQueue : platform::DispatchQueue::main())
                ->async([completion = std::move(completion), outcome = std::move(outcome)] {
                    std::apply(completion, outcome);
                });
        });
}

// The work of a synchronous form with an error out-parameter, `call(ErrorPtr*)`, as the
// (result, error) outcome the two forms above take.
template <class Call>
auto withError(Call call) {
    return [call = std::move(call)] {
        std::shared_ptr<KQError> error;
        auto result = call(&error);
        return std::make_tuple(std::move(result), std::move(error));
    };
}

}  // namespace kqforms
