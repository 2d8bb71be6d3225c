/*
 * Checks that a port is taken from a text or a number only between 1 and 65535, and that anything
 * else gives nullopt.
 */
#include <gtest/gtest.h>

#include "platform/net/Port.h"

namespace {

using platform::net::parsePort;
using platform::net::portFromNumber;

TEST(Port, OnlyDecimalNumbersFrom1To65535AreTaken) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> port;
    };
    // Leading zeros are accepted, signs and spaces are not. The twenty-digit text exceeds even 64
    // bits.
    const Case cases[] = {
        {"5222", 5222}, {"1", 1}, {"65535", 65535}, {"00080", 80},
        {"70000", std::nullopt},  // once 4464 (cut to 16 bits)
        {"65536", std::nullopt}, {"0", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"+80", std::nullopt}, {" 80", std::nullopt}, {"80 ", std::nullopt}, {"80a", std::nullopt},
        {"0x50", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parsePort(c.text), c.port) << '"' << c.text << '"';
    EXPECT_EQ(portFromNumber(70000), std::nullopt);
    // Cut to 16 bits, -5222 would pass as 60314.
    EXPECT_EQ(portFromNumber(-5222), std::nullopt);
    EXPECT_EQ(portFromNumber(443), 443);
}

}  // namespace
