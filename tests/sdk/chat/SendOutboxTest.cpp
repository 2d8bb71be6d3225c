// The ordered outbox on its own: what it writes, in which order, on which connection.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ChatService/KQChatManager/internal/KQSendOutbox.h"

namespace {

// A connection number, a set of settled records and a log of the writes, with a record that
// may refuse its write.
struct OutboxWorld {
    std::uint64_t connection = 1;
    std::set<std::string> settled, refusing;
    std::vector<std::string> written;
    int settledLookups = 0;
    KQSendOutbox outbox{{[this] { return connection; },
                         [this](const std::string& id) {
                             ++settledLookups;
                             return settled.count(id) > 0;
                         }}};

    KQSendOutbox::Write writer(const std::string& id) {
        return [this, id] {
            if (refusing.count(id)) return false;
            written.push_back(id);
            return true;
        };
    }
    void ready(const KQSendOutbox::Ticket& t, const std::string& id) { outbox.ready(t, id, writer(id)); }
    std::vector<std::string> take() { return std::exchange(written, {}); }
};

using Writes = std::vector<std::string>;

TEST(SendOutbox, ALaneWritesInTheOrderSentWhateverOrderTheRecordsAreReady) {
    OutboxWorld w;
    const auto a = w.outbox.enter("bob"), b = w.outbox.enter("bob"), c = w.outbox.enter("bob");
    w.ready(c, "c");
    EXPECT_EQ(w.take(), Writes{}) << "c waits for a and b";
    w.ready(a, "a");
    EXPECT_EQ(w.take(), Writes{"a"});
    w.ready(b, "b");
    EXPECT_EQ(w.take(), (Writes{"b", "c"}));
    // Each record once per connection.
    w.outbox.drainAll();
    EXPECT_EQ(w.take(), Writes{});
    // A send that ends without a record lets the later ones go.
    const auto d = w.outbox.enter("bob"), e = w.outbox.enter("bob");
    w.ready(e, "e");
    EXPECT_EQ(w.take(), Writes{});
    w.outbox.leave(d);
    EXPECT_EQ(w.take(), Writes{"e"});
}

TEST(SendOutbox, ANewConnectionWritesTheUnsettledAgainInOrderBeforeLaterOnes) {
    OutboxWorld w;
    const auto a = w.outbox.enter("bob"), b = w.outbox.enter("bob"), c = w.outbox.enter("bob");
    w.ready(a, "a");
    w.ready(b, "b");
    w.ready(c, "c");
    EXPECT_EQ(w.take(), (Writes{"a", "b", "c"}));
    w.settled.insert("a");
    w.outbox.leave(a);
    // The connection is lost: nothing is written while there is none.
    w.connection = 0;
    const auto d = w.outbox.enter("bob");
    w.ready(d, "d");
    EXPECT_EQ(w.take(), Writes{});
    w.connection = 2;
    w.settled.insert("c");  // answered before the cut, not yet left
    w.outbox.drainAll();
    EXPECT_EQ(w.take(), (Writes{"b", "d"}));
    EXPECT_EQ(w.outbox.size("bob"), 3u);
    for (const auto& t : {b, c, d}) w.outbox.leave(t);
    EXPECT_EQ(w.outbox.size("bob"), 0u);
}

TEST(SendOutbox, ARefusedWriteHoldsItsLaneOnlyAndGoesFirstNextTime) {
    OutboxWorld w;
    const auto a = w.outbox.enter("bob"), b = w.outbox.enter("bob"), x = w.outbox.enter("cid");
    w.refusing.insert("a");
    w.ready(a, "a");
    w.ready(b, "b");
    w.ready(x, "x");
    EXPECT_EQ(w.take(), Writes{"x"}) << "another conversation does not wait";
    w.refusing.clear();
    w.outbox.drain("bob");
    EXPECT_EQ(w.take(), (Writes{"a", "b"}));
}

// A burst in one conversation: the records written on this connection are not looked at again
// by each later send's drain (a thousand sends in flight would cost a million look-ups), and a
// new connection still writes the unsettled ones from the head.
TEST(SendOutbox, ABurstIsWalkedOncePerConnection) {
    OutboxWorld w;
    constexpr int kSends = 1000;
    std::vector<KQSendOutbox::Ticket> tickets;
    for (int i = 0; i < kSends; ++i) tickets.push_back(w.outbox.enter("bob"));
    for (int i = 0; i < kSends; ++i) w.ready(tickets[i], std::to_string(i));
    EXPECT_EQ(w.take().size(), std::size_t(kSends));
    for (int i = 0; i < kSends / 2; ++i) {
        w.settled.insert(std::to_string(i));
        w.outbox.leave(tickets[i]);
    }
    EXPECT_EQ(w.take(), Writes{});
    EXPECT_LT(w.settledLookups, 3 * kSends);
    w.connection = 2;
    w.outbox.drainAll();
    const auto again = w.take();
    ASSERT_EQ(again.size(), std::size_t(kSends / 2));
    EXPECT_EQ(again.front(), std::to_string(kSends / 2));
    EXPECT_EQ(again.back(), std::to_string(kSends - 1));
}

}  // namespace
