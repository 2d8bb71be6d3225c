// The stored apply list with 1,000 records (friend requests and join applications, a few
// fields left out as nil): archiving them as the store keeps them (records coded, the XML
// property list the user defaults write) and reading them back (parsed, records decoded);
// and one record added to a stored list of 1,000 through the store itself (read back, coded,
// written to the defaults file in a temporary home). Beside libplist writing the same fields
// as a plain array of dictionaries to XML alone. Bar: 10 ms for archiving and reading back.
#include <benchmark/benchmark.h>

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "TempHome.h"
#include "chat/ApplyEntity.h"
#include "chat/InvitationManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr int kRecords = 1000;
const std::string kReceiver = "13800138000abc";

std::vector<ApplyEntity> records() {
    std::vector<ApplyEntity> out;
    for (int i = 0; i < kRecords; ++i) {
        ApplyEntity e;
        e.applicantUsername = "139" + std::to_string(10000000 + i) + "abc";
        e.reason = i % 2 ? "你好，我是" + std::to_string(i) + " hello there" : "加个好友";
        e.receiverUsername = kReceiver;
        e.style = i % 5 == 0 ? ApplyEntity::joinApplication : ApplyEntity::friendRequest;
        e.groupId = i % 5 == 0 ? "g" + std::to_string(140000000 + i) : "";
        if (i % 5 == 0) e.groupSubject = "group " + std::to_string(i);
        if (i % 3 == 0) e.applicantNick = "nick" + std::to_string(i);  // the others left out
        out.push_back(std::move(e));
    }
    return out;
}

void BM_ApplyArchiveAndReadBack(benchmark::State& state) {
    const auto all = records();
    std::size_t read = 0;
    for (auto _ : state) {
        platform::Value array = platform::Value::array();
        for (const auto& r : all) array.push_back(r.encode());
        const auto data = platform::PropertyList::toXML(array);
        const auto back = platform::PropertyList::fromData(data);
        if (!back || !back->is_array()) {
            state.SkipWithError("the archive did not read back");
            return;
        }
        for (const auto& item : *back)
            if (ApplyEntity::decode(item)) ++read;
    }
    if (read != std::size_t(kRecords) * state.iterations()) state.SkipWithError("records lost on the way");
}
BENCHMARK(BM_ApplyArchiveAndReadBack)->Unit(benchmark::kMillisecond);

// The store's own path: each addition reads the stored list back and writes it again.
void BM_InvitationStoreAddsToAThousand(benchmark::State& state) {
    bench::TempHome home;
    if (!home.made()) {
        state.SkipWithError("no temporary home");
        return;
    }
    auto& store = InvitationManager::sharedInstance();
    const auto all = records();
    // Seeded in one write, in the form the store keeps.
    platform::Value seeded = platform::Value::array();
    for (const auto& r : all) seeded.push_back(r.encode());
    platform::UserDefaults::standardUserDefaults().setObject(kReceiver, seeded);
    ApplyEntity extra = all.back();
    for (auto _ : state) {
        extra.reason = "again";
        store.addInvitation(extra, kReceiver);  // replaces the same record: the list stays 1,000
    }
    const auto stored = store.applyEmtitiesWithloginUser(kReceiver);
    if (!stored || stored->size() != std::size_t(kRecords)) state.SkipWithError("the store lost records");
}
BENCHMARK(BM_InvitationStoreAddsToAThousand)->Unit(benchmark::kMillisecond);

void BM_LibplistWritesTheFields(benchmark::State& state) {
    const auto all = records();
    std::size_t bytes = 0;
    for (auto _ : state) {
        plist_t array = plist_new_array();
        for (const auto& r : all) {
            plist_t dict = plist_new_dict();
            const auto text = [&](const char* key, const std::optional<std::string>& v) {
                if (v) plist_dict_set_item(dict, key, plist_new_string(v->c_str()));
            };
            text("applicantUsername", r.applicantUsername);
            text("applicantNick", r.applicantNick);
            text("reason", r.reason);
            text("receiverUsername", r.receiverUsername);
            text("receiverNick", r.receiverNick);
            text("groupId", r.groupId);
            text("groupSubject", r.groupSubject);
            if (r.style) plist_dict_set_item(dict, "style", plist_new_uint(std::uint64_t(*r.style)));
            plist_array_append_item(array, dict);
        }
        char* xml = nullptr;
        uint32_t length = 0;
        plist_to_xml(array, &xml, &length);
        bytes += length;
        std::free(xml);
        plist_free(array);
    }
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_LibplistWritesTheFields)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double plist = f.realTime("BM_LibplistWritesTheFields");
        const double ours = f.realTime("BM_ApplyArchiveAndReadBack");
        bench::printTable("1,000 apply records archived", "ms",
                          {{"libplist writes the fields to XML (baseline)", plist},
                           {"archive and read back (coded, XML, decoded)", ours},
                           {"store: one addition to 1,000 (read, write)", f.realTime("BM_InvitationStoreAddsToAThousand")}});
        if (ours > 0) std::printf("  bar 10 ms: %s\n", ours <= 10 ? "met" : "MISSED");
        return true;
    });
}
