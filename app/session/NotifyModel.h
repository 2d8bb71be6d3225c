#pragma once
// One push notice: built from the push service's payload (with "_j_msgid": a remote
// notification; without: an in-app message whose notice fields sit in "extras"), or from a
// row of the app database. Main thread only.
#include <optional>
#include <string>

#include "platform/Value.h"

struct NotifyModel {
    using Text = std::optional<std::string>;

    Text isRead;               // "NO" when stored, "YES" once opened
    platform::Value _j_msgid;  // as delivered; null when absent
    platform::Value aps;       // the system push dictionary; null when absent
    Text alert;
    Text ps_id;
    Text push_img;
    double push_time = 0;  // seconds since 1970
    Text push_title;
    Text url;
    Text content;
    platform::Value extras;  // null when absent
    // The row's push_time text as stored, when the notice was read from the database: the
    // key that finds its row again whatever fraction the time had.
    Text storedPushTime;

    static NotifyModel NotifyModelWithDictionary(const platform::Value& payload);
    // Payload values are taken as delivered; a number where a text belongs counts as its
    // decimal text, other kinds leave the field empty.
    void initWithDictionary(const platform::Value& payload);
};
