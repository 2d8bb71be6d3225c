/*
 * Keeps the fields of one acknowledgement usable from several threads. The optional strings share
 * a single lock, while the flag and the two numbers are atomics and need none. Each property is
 * consistent only by itself: reading chatId and then from may mix the values of two updates.
 */
#pragma once
// One acknowledgement of a message: which message, between whom, when and of which kind.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Mutex.h"

class KQReceiptBase {
public:
    KQReceiptBase() = default;
    virtual ~KQReceiptBase() = default;

    std::optional<std::string> chatId() const;
    void setChatId(const std::optional<std::string>& v);
    std::optional<std::string> from() const;
    void setFrom(const std::optional<std::string>& v);
    std::optional<std::string> to() const;
    void setTo(const std::optional<std::string>& v);
    bool isGroup() const { return isGroup_; }
    void setIsGroup(bool v) { isGroup_ = v; }
    std::int64_t timestamp() const { return timestamp_; }
    void setTimestamp(std::int64_t v) { timestamp_ = v; }
    std::int64_t type() const { return type_; }
    void setType(std::int64_t v) { type_ = v; }

protected:
    // Protected because KQReceipt guards its own string with it too, and mutable because the const
    // getters lock it.
    mutable platform::Mutex fieldsLock_;

private:
    std::optional<std::string> chatId_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> from_ GUARDED_BY(fieldsLock_);
    std::optional<std::string> to_ GUARDED_BY(fieldsLock_);
    std::atomic<bool> isGroup_{false};
    std::atomic<std::int64_t> timestamp_{0};
    std::atomic<std::int64_t> type_{0};
};
