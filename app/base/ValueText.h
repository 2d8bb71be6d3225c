#pragma once
// The text under a key of a dictionary that came with a notification, a push or a reply: text
// as it is, a number as its decimal text, "" for anything else or nothing. Any thread.
#include <string>

#include "platform/Value.h"

std::string textOf(const platform::Value& object, const std::string& key);
