#pragma once
// The unread-notice counter: memory only, 0 at every launch. Main thread only.
#include <cstdint>
#include <memory>

class DatabaseManager;
struct NotifyModel;

class CalculateNotiGetCount {
public:
    static std::shared_ptr<CalculateNotiGetCount> sharedCalculateNotiGetCount();

    std::int64_t nowNotiGetCount() const { return GetCount_; }
    void addNotiGetCount() { ++GetCount_; }
    // Never below 0.
    void subNotiGetCount() { GetCount_ = GetCount_ <= 0 ? 0 : GetCount_ - 1; }
    void clearNotiGetCount() { GetCount_ = 0; }
    bool isNotClear() const { return GetCount_ != 0; }
    std::int64_t GetCount() const { return GetCount_; }
    void setGetCount(std::int64_t count) { GetCount_ = count; }

    std::int64_t nowGetTabIndex() const { return nowTabIndex_; }
    std::int64_t nowTabIndex() const { return nowTabIndex_; }
    void addTabIndex(std::int64_t index) { nowTabIndex_ = index; }
    void setNowTabIndex(std::int64_t index) { nowTabIndex_ = index; }

    // The member opened the notice: an unread one becomes read ("YES", also in the app
    // database, the shared one when none is given) and lowers the count by one; opening a
    // read one changes nothing.
    void noticeOpened(NotifyModel& notice, DatabaseManager* database = nullptr);

private:
    std::int64_t GetCount_ = 0;
    std::int64_t nowTabIndex_ = 0;
};
