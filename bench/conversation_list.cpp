// Reload of the conversation list with 1,000 conversations held in memory (the database read
// left out; 200 of them groups the member has joined): the app's list through its own row
// models (group subjects and heads from the joined groups, robots, profiles) beside the kit's
// list with its default models over the same conversations, and beside building the same
// 1,000 rows' texts alone (latest message text and date). Each reload sorts, builds the row
// models, reloads the table and lays out the visible rows. The app's reload has a bar of 30 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "chat/ConversationListController.h"
#include "chatkit/lists/VelkConversationListViewController.h"
#include "chatkit/lists/VelkConversationModel.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"

namespace {

constexpr int kConversations = 1000;
constexpr int kGroups = 200;
constexpr double kAppReloadBarMs = 30;

std::string groupId(int i) { return "1700000" + std::to_string(100000 + i); }

// Conversations with a text as latest message, times spread over a year, some unread; the
// first kGroups are group conversations.
std::vector<std::shared_ptr<KQConversation>> conversations() {
    std::vector<std::shared_ptr<KQConversation>> out;
    out.reserve(kConversations);
    unsigned seed = 4242;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < kConversations; ++i) {
        const bool group = i < kGroups;
        const std::string chatter = group ? groupId(i) : "139" + std::to_string(10000000 + i) + "8";
        auto message = KQMessage::initMessageWithID("m" + std::to_string(i), chatter, "13800138001",
                                                    {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(
                                                        "see you at " + std::to_string(i % 24) + " [:D]"))});
        message->setTimestamp(1700000000000 + std::int64_t(next()) * 1000 * 60);
        platform::Value coder{{"chatter", chatter}, {"type", group ? 1 : 0}, {"unreadMessagesCount", i % 7 == 0 ? 3 : 0}};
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

bool appRowsWrong = false;

void BM_ReloadAppList(benchmark::State& state) {
    ui::test::App app;
    ui::test::Driver driver(app);
    auto session = AppSession::make();
    // The joined groups, every other one public.
    for (int i = 0; i < kGroups; ++i) {
        auto group = KQGroup::groupWithId(groupId(i));
        group->internal()->setGroupSubject("Group " + std::to_string(i));
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupStyle(i % 2 ? KQGroupStylePublicOpen : KQGroupStylePrivateOwnerInvite);
        group->internal()->setGroupSetting(setting);
        session->chatManager()->_registerGroup(group);
    }
    auto screen = ui::makeController<ConversationListController>(session);
    driver.setRoot(screen);
    driver.settle();
    const auto all = conversations();
    for (auto _ : state) {
        screen->reloadWithConversations(all);
        screen->tableView()->layoutIfNeeded();
    }
    // Every group row is named by its subject.
    long named = 0;
    for (const auto& m : screen->dataArray()) named += m->title().rfind("Group ", 0) == 0;
    if (screen->dataArray().size() != std::size_t(kConversations) || named != kGroups) {
        appRowsWrong = true;
        state.SkipWithError("the app's rows are not the conversations");
    }
    session->chatManager()->_resetLoginGroups({});
    state.SetItemsProcessed(state.iterations() * kConversations);
}
BENCHMARK(BM_ReloadAppList)->Unit(benchmark::kMillisecond);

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
        bench::printTable("1,000 conversations (200 joined groups)", "rows/s",
                          {{"the rows' texts alone (baseline)", f.counter("BM_RowTextsAlone", "items_per_second")},
                           {"kit list reload, default models", f.counter("BM_ReloadList", "items_per_second")},
                           {"app list reload, its row models", f.counter("BM_ReloadAppList", "items_per_second")}});
        bench::printTable("one reload of 1,000 conversations", "ms",
                          {{"kit list, default models (baseline)", f.realTime("BM_ReloadList")},
                           {"app list, its row models", f.realTime("BM_ReloadAppList")}});
        const double app = f.realTime("BM_ReloadAppList");
        // Reported, not failed: the short pass runs under the sanitizers.
        std::printf("\napp list reload: %.2f ms, bar %.0f ms: %s\n", app, kAppReloadBarMs,
                    app > 0 && app <= kAppReloadBarMs ? "met" : "missed");
        return !appRowsWrong;
    });
}
