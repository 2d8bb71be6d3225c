#include "session/CalculateNotiGetCount.h"

#include "platform/NeverDestroyed.h"
#include "session/DatabaseManager.h"
#include "session/NotifyModel.h"

std::shared_ptr<CalculateNotiGetCount> CalculateNotiGetCount::sharedCalculateNotiGetCount() {
    static platform::NeverDestroyed<std::shared_ptr<CalculateNotiGetCount>> instance(
        std::make_shared<CalculateNotiGetCount>());
    return *instance;
}

void CalculateNotiGetCount::noticeOpened(NotifyModel& notice, DatabaseManager* database) {
    if (notice.isRead == "YES") return;
    notice.isRead = "YES";
    (database ? *database : *DatabaseManager::defaultManager()).updateNotifyWithValue("YES", notice);
    subNotiGetCount();
}
