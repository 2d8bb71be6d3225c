#pragma once
// One row of the call history, of the chat users' display data or of the store's service
// account; a missing text is nullopt.
#include <optional>
#include <string>

struct QQCallHistoryModel {
    std::optional<std::string> name;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> callTime;
    std::optional<std::string> callDuration;
    std::optional<std::string> userIcon;
    std::optional<std::string> userId;
    std::optional<std::string> storeID;
    std::optional<std::string> storeName;
    std::optional<std::string> remark;
    bool isStore = false;

    // A call-history row of a call placed now: callTime is "%f" of the seconds since 1970 plus
    // 28800 (the server's zone, UTC+8, as the records have always been kept); callDuration
    // stays unset.
    static QQCallHistoryModel callRecord(std::string name, std::string phoneNumber, double secondsSince1970);
    static std::string callTimeText(double secondsSince1970);
};
