// Wire JSON of text messages (envelope out and message back in) and the stored body list
// (write and read), each beside bare JSON writing and parsing of the same objects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "BenchMain.h"
#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/KQChatLocation.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "platform/foundation/Home.h"

namespace {

// Times turning messages and stored body lists into JSON text and back, and compares each with
// plain JSON work on the same content. Two helpers build the sample data once per benchmark,
// outside the timed loop. Each conversion benchmark has a baseline that starts from the JSON value
// the conversion yields, so the gap between them is the cost of going to and from message objects.
// main points the home directory at a temporary folder and supplies a signed-in account before the
// benchmarks run, then removes the folder.
std::shared_ptr<KQMessage> textMessage() {
    auto body = KQTextMessageBody::initWithChatObject(
        KQChatText::initWithText("Are we still on for lunch tomorrow? 明天一起吃午饭吗？"));
    auto message = KQMessage::initWithReceiver("bob", {body});
    message->setExt(platform::Value{{"em_apns_ext", {{"em_push_title", "alice"}}}});
    return message;
}

// Five rounds of four kinds (text, location, file, image) give 20 bodies. The index goes into the
// texts, latitudes and remote paths, so the bodies of one kind differ from each other.
KQMessage::BodyList bodyList() {
    KQMessage::BodyList bodies;
    for (int i = 0; i < 5; ++i) {
        bodies.push_back(KQTextMessageBody::initWithChatObject(KQChatText::initWithText("line " + std::to_string(i))));
        bodies.push_back(
            KQLocationMessageBody::initWithChatObject(KQChatLocation::initWithLatitude(22.5 + i, 114.25, "Pier")));
        // The file and image objects are default-made, and only the fields set here, such as path,
        // name and size, are filled in. No file content is supplied.
        auto file = KQFileMessageBody::initWithChatObject(std::make_shared<KQChatFile>());
        file->setRemotePath("https://files.example/chatfiles/" + std::to_string(i));
        file->setDisplayName("report.pdf");
        bodies.push_back(file);
        auto image = KQImageMessageBody::initWithImage(std::make_shared<KQChatImage>(), std::make_shared<KQChatImage>());
        image->setRemotePath("https://files.example/chatfiles/i" + std::to_string(i));
        image->setSize({640, 480});
        bodies.push_back(image);
    }
    return bodies;
}

void BM_WireTextMessage(benchmark::State& state) {
    auto message = textMessage();
    // Plays the part of a record received from alice. The names and the id stay the same, and only
    // rawMessage is replaced on each pass.
    KQReceivedChatRecord record;
    record.fromUsername = "alice";
    record.toUsername = "bob";
    record.chatId = "1";
    for (auto _ : state) {
        // The written text goes straight into the record that the next line reads, so one pass
        // covers both directions and counts as one item.
        record.rawMessage = *KQMessageEnvelope::rawString(*message, "");
        auto received = KQMessageEnvelope::messageFromRecord(record, nullptr, "bob");
        benchmark::DoNotOptimize(received);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_WireTextBaselineJSON(benchmark::State& state) {
    // The envelope is built before the loop, so only writing and parsing its JSON is timed.
    const platform::Value envelope = KQMessageEnvelope::envelope(*textMessage(), "");
    for (auto _ : state) {
        auto text = platform::toJSONString(envelope);
        auto parsed = platform::parseJSON(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StoredBodyList(benchmark::State& state) {
    const auto bodies = bodyList();
    for (auto _ : state) {
        auto text = KQMessage::storedBodiesString(bodies);
        // The parse is part of the timed work, as it is in the baseline, so the two differ only in
        // the conversion between bodies and JSON values.
        auto back = KQMessage::createMessageBodysFromDicts(*platform::parseJSON(text));
        benchmark::DoNotOptimize(back);
    }
    // Counts bodies, not lists: one pass adds 20 items. The baseline counts the same way, which
    // keeps the two rates comparable.
    state.SetItemsProcessed(state.iterations() * std::int64_t(bodies.size()));
}

void BM_StoredBodyListBaselineJSON(benchmark::State& state) {
    const auto bodies = bodyList();
    // Obtained by writing the bodies once and parsing the result, so the baseline handles the same
    // JSON that the stored form has.
    const auto list = platform::parseJSON(KQMessage::storedBodiesString(bodies));
    for (auto _ : state) {
        auto text = platform::toJSONString(*list);
        auto parsed = platform::parseJSON(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(bodies.size()));
}

BENCHMARK(BM_WireTextMessage);
BENCHMARK(BM_WireTextBaselineJSON);
BENCHMARK(BM_StoredBodyList);
BENCHMARK(BM_StoredBodyListBaselineJSON);

}  // namespace

int main(int argc, char** argv) {
    // The process id in the name keeps runs that overlap from sharing, and then deleting, one
    // folder.
    const auto home = std::filesystem::temp_directory_path() / ("kq_bench_message_json_" + std::to_string(getpid()));
    platform::Home::setRoot(home.string());
    // Gives the model code a fixed account name, since nobody signs in here.
    KQModelSetSignedInAccountSource([] { return std::string("alice"); });
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        auto ratio = [&](const char* a, const char* b) {
            const double ra = figures.counter(a, "items_per_second"), rb = figures.counter(b, "items_per_second");
            // A pair prints only when both rates are positive, so a benchmark without a rate
            // yields no line.
            if (ra <= 0 || rb <= 0) return;
            std::printf("summary: %s %.0f/s, baseline %s %.0f/s, ratio %.2f of the baseline\n", a, ra, b, rb,
                        bench::ratio(ra, rb));
        };
        ratio("BM_WireTextMessage", "BM_WireTextBaselineJSON");
        ratio("BM_StoredBodyList", "BM_StoredBodyListBaselineJSON");
        return true;
    });
    // This overload reports failure through ec and does not throw, so a folder that is absent or
    // cannot be removed leaves the exit code as it was.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
