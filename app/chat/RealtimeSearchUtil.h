#pragma once
// The shared incremental search of the chat screens' search bars: a case-insensitive substring
// test of the typed text against each item's text, off the main thread, one search at a time.
//
// Each search works on a snapshot the caller hands in: the items and their texts are taken on
// the caller's thread when the search starts, so nothing on the search queue touches the live
// list or its objects, and a later start cannot change what an earlier queued search uses.
// Searches are queued directly from the caller, so they run in the order they were started;
// each carries a generation and a result older than one already delivered is dropped.
//
// The result callback runs on the search queue ("cn.realtimeSearch.queue"); callers hand the
// results to the main queue before touching views.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

class RealtimeSearchUtil {
public:
    // An item's text; nullopt when the item has none (it never matches).
    template <class T>
    using CollationString = std::function<std::optional<std::string>(const T&)>;
    template <class T>
    using ResultBlock = std::function<void(std::vector<T> results)>;

    static RealtimeSearchUtil& currentUtil();

    // Starts a search of `searchText` over `source`. Without a callback nothing happens. Without
    // a text (nullopt) the callback receives the source at once, on the caller's thread. An empty
    // text delivers the whole source; otherwise the items whose text contains the text, compared
    // in lower case, in source order. Without `collationString` a string item is its own text and
    // any other item never matches.
    template <class T>
    void realtimeSearchWithSource(std::vector<T> source, std::optional<std::string> searchText,
                                  CollationString<T> collationString, ResultBlock<T> resultBlock) {
        if (!resultBlock) return;
        if (!searchText) {
            resultBlock(std::move(source));
            return;
        }
        std::vector<std::optional<std::string>> texts;
        texts.reserve(source.size());
        for (const auto& item : source) texts.push_back(textOf(item, collationString));
        auto items = std::make_shared<std::vector<T>>(std::move(source));
        enqueue(std::move(*searchText), std::move(texts),
                [items, resultBlock = std::move(resultBlock)](const std::vector<std::size_t>* matches) {
                    if (!matches) {
                        resultBlock(std::move(*items));
                        return;
                    }
                    std::vector<T> out;
                    out.reserve(matches->size());
                    for (auto i : *matches) out.push_back((*items)[i]);
                    resultBlock(std::move(out));
                });
    }

    // Searches already queued still run and deliver: a stop only ends the current typing
    // session's hand-over, which is immediate here. Kept for the screens that call it on cancel.
    void realtimeSearchStop();

    // False when either is missing; true for an empty search string; else false for an empty
    // string; else whether the lower-cased string contains the lower-cased search string.
    static bool realtimeSearchString(const std::optional<std::string>& searchString,
                                     const std::optional<std::string>& string);

    // `text` in lower case (Unicode case mapping of the root locale; ASCII without ICU).
    static std::string lowercase(std::string_view text);

    // Generation of the latest search started (0 before any).
    std::uint64_t generation() const { return generation_.load(); }
    const std::shared_ptr<platform::DispatchQueue>& searchQueue() const { return searchQueue_; }

private:
    // Only the shared instance exists: queued searches refer to it for the process's life.
    RealtimeSearchUtil();

    // `matches` is null for an empty needle (the whole source).
    using Deliver = std::function<void(const std::vector<std::size_t>* matches)>;

    template <class T>
    static std::optional<std::string> textOf(const T& item, const CollationString<T>& collationString) {
        if (collationString) return collationString(item);
        if constexpr (std::is_convertible_v<const T&, std::string>) return std::string(item);
        return std::nullopt;
    }

    void enqueue(std::string searchText, std::vector<std::optional<std::string>> texts, Deliver deliver);

    std::shared_ptr<platform::DispatchQueue> searchQueue_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> delivered_{0};  // touched on the search queue only
};
