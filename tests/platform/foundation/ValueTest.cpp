/*
 * Checks that JSON is written compactly, in insertion order and with UTF-8 and slashes unescaped,
 * and that parsing keeps a null member but rejects text cut short.
 */
#include <gtest/gtest.h>

#include "platform/Value.h"

using platform::Value;

TEST(Value, WritesCompactUtf8InInsertionOrder) {
    Value v = Value::object();
    v["to"] = "张三";
    v["from"] = "a/b";
    v["n"] = nullptr;
    EXPECT_EQ(platform::toJSONString(v), R"({"to":"张三","from":"a/b","n":null})");
}

TEST(Value, ParseKeepsNullApartFromMissingAndRejectsBadText) {
    auto v = platform::parseJSON(R"({"a":null})");
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->contains("a"));
    EXPECT_TRUE((*v)["a"].is_null());
    EXPECT_FALSE(v->contains("b"));
    EXPECT_FALSE(platform::parseJSON("{\"a\":"));
}
