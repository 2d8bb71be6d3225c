#include "chat/RealtimeSearchUtil.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

RealtimeSearchUtil& RealtimeSearchUtil::currentUtil() {
    static RealtimeSearchUtil* util = new RealtimeSearchUtil();  // lives for the process
    return *util;
}

RealtimeSearchUtil::RealtimeSearchUtil() : searchQueue_(platform::DispatchQueue::serial("cn.realtimeSearch.queue")) {}

std::string RealtimeSearchUtil::lowercase(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool RealtimeSearchUtil::realtimeSearchString(const std::optional<std::string>& searchString,
                                              const std::optional<std::string>& string) {
    if (!searchString || !string) return false;
    if (searchString->empty()) return true;
    if (string->empty()) return false;
    return lowercase(*string).find(lowercase(*searchString)) != std::string::npos;
}

void RealtimeSearchUtil::realtimeSearchStop() {
    // Searches are queued by the caller itself, so there is no hand-over left to cancel; a
    // queued search still delivers, as the screens expect after a cancel.
}

void RealtimeSearchUtil::enqueue(std::string searchText, std::vector<std::optional<std::string>> texts,
                                 Deliver deliver) {
    const std::uint64_t generation = ++generation_;
    searchQueue_->async([this, generation, searchText = std::move(searchText), texts = std::move(texts),
                         deliver = std::move(deliver)] {
        // Searches run in the order they were started; one older than a delivered result is stale.
        if (generation < delivered_.load()) return;
        delivered_.store(generation);
        if (searchText.empty()) {
            deliver(nullptr);
            return;
        }
        const std::string needle = lowercase(searchText);
        std::vector<std::size_t> matches;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (texts[i] && lowercase(*texts[i]).find(needle) != std::string::npos) matches.push_back(i);
        }
        deliver(&matches);
    });
}
