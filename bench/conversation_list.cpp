// Reload of the kit's conversation list with 1,000 conversations held in memory (the database
// read left out): sorting, the row models, the table's reload and the layout pass that
// configures the visible rows, beside building the same 1,000 rows' texts alone (latest
// message text and date).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "chatkit/lists/VelkConversationListViewController.h"
#include "chatkit/lists/VelkConversationModel.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"

namespace {

constexpr int kConversations = 1000;

// Conversations with a text as latest message, times spread over a year, some unread.
std::vector<std::shared_ptr<KQConversation>> conversations() {
    std::vector<std::shared_ptr<KQConversation>> out;
    out.reserve(kConversations);
    unsigned seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < kConversations; ++i) {
        const std::string chatter = "139" + std::to_string(10000000 + i) + "8";
        auto message = KQMessage::initMessageWithID("m" + std::to_string(i), chatter, "13800138001",
                                                    {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(
                                                        "see you at " + std::to_string(i % 24) + " [:D]"))});
        message->setTimestamp(1700000000000 + std::int64_t(next()) * 1000 * 60);
        platform::Value coder{{"chatter", chatter}, {"unreadMessagesCount", i % 7 == 0 ? 3 : 0}};
        auto conversation = KQConversation::initWithCoder(coder);
        conversation->internal()->setLatestMessage(message);
        out.push_back(std::move(conversation));
    }
    return out;
}

void BM_ReloadList(benchmark::State& state) {
    ui::test::App app;
    ui::test::Driver driver(app);
    auto screen = VelkConversationListViewController::init(AppSession::make());
    driver.setRoot(screen);
    driver.settle();
    const auto all = conversations();
    for (auto _ : state) {
        screen->reloadWithConversations(all);
        screen->tableView()->layoutIfNeeded();
    }
    benchmark::DoNotOptimize(screen->dataArray().size());
    state.SetItemsProcessed(state.iterations() * kConversations);
}
BENCHMARK(BM_ReloadList)->Unit(benchmark::kMillisecond);

void BM_RowTextsAlone(benchmark::State& state) {
    ui::test::App app;
    std::vector<std::shared_ptr<IConversationModel>> models;
    for (const auto& c : conversations()) models.push_back(VelkConversationModel::initWithConversation(c));
    std::size_t total = 0;
    for (auto _ : state)
        for (const auto& m : models)
            total += VelkConversationListViewController::_latestMessageTitleForConversationModel(m).size() +
                     VelkConversationListViewController::_latestMessageTimeForConversationModel(m).size();
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kConversations);
}
BENCHMARK(BM_RowTextsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        bench::printTable("1,000 conversations", "rows/s",
                          {{"the rows' texts alone (baseline)", f.counter("BM_RowTextsAlone", "items_per_second")},
                           {"list reload (sort, models, table, visible rows)",
                            f.counter("BM_ReloadList", "items_per_second")}});
        return true;
    });
}
