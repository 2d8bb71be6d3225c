/*
 * Builds the row for a new call and the text form of its time.
 */
#include "session/QQCallHistoryModel.h"

#include <cstdio>

std::string QQCallHistoryModel::callTimeText(double secondsSince1970) {
    char text[64];
    // Time 0 gives "28800.000000"; the six decimals are part of the stored text.
    std::snprintf(text, sizeof text, "%f", secondsSince1970 + 28800);
    return text;
}

QQCallHistoryModel QQCallHistoryModel::callRecord(std::string name, std::string phoneNumber, double secondsSince1970) {
    QQCallHistoryModel m;
    m.name = std::move(name);
    m.phoneNumber = std::move(phoneNumber);
    m.callTime = callTimeText(secondsSince1970);
    return m;
}
