// Chat backup of a 50 MB account (2,000 text messages in its database and 50 MB of attachment
// files that do not compress, as pictures and videos do not) through the local messaging
// service:
//   - backup: the whole job (database snapshot, zip, cut into 9 MiB parts, upload, record);
//   - archive: the snapshot, zip and cut alone (no network);
//   - minizip alone: the same files zipped by minizip's own calls, the baseline of the archive.
// Prints MB/s of the account size with the ratios, and the growth of this process's peak
// resident memory during a backup beside the goal of two parts (18 MiB).
#include <benchmark/benchmark.h>

#include <minizip/zip.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SetupMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQBackupArchive.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"

namespace {

namespace fs = std::filesystem;
constexpr const char* kAppkey = "bench#backup";
constexpr double kMB = 1e6;
// The attachment bytes are split evenly: ten files of 5,000,000 bytes, or of 500,000 in the short
// run.
constexpr std::size_t kFiles = 10;

std::size_t attachmentBytes() { return bench::rounds(2) == 1 ? 5'000'000 : 50'000'000; }

// Builds the account to be backed up: login, message history, attachment files, then the measured
// size. ok turns true only as the last step, so a failure at any earlier return makes the
// benchmarks skip.
struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    std::string chatFiles;     // Library/appdata/<account>
    // Bytes of the attachment files plus the database file. All three benchmarks use it as their
    // byte count, whatever size their output has, so their MB/s can be compared.
    std::uint64_t accountSize = 0;
    bool ok = false;
    Setup() {
        if (!service.start()) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        if (!service.createAccount(std::string(kAppkey) + "_alice", "alice-pw")) return;
        auto facade = TessaVo::sharedInstance();
        if (facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey))) return;
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        std::shared_ptr<KQError> error;
        if (!chat->loginWithUsername("alice", "alice-pw", &error) || error) return;
        KQChatManager::MessageList messages;
        for (int i = 0; i < 2000; ++i) {
            auto text = KQChatText::initWithText("message number " + std::to_string(i) + " of the history");
            messages.push_back(KQMessage::initWithReceiver("bob", {KQTextMessageBody::initWithChatObject(text)}));
        }
        // The history goes in with one call, after the login and before the database file is
        // measured below.
        chat->insertMessagesToDB(messages);
        chatFiles = platform::Home::libraryPath() + "/appdata/alice";
        // Must lie under chatFiles, since the size count, the archive and the minizip baseline all
        // start from that folder.
        const std::string folder = chatFiles + "/chat/bob/messages";
        fs::create_directories(folder);
        // A fixed seed gives the same bytes on each run. Each byte is the low end of one 32-bit
        // draw; such data hardly deflates, so the archive stays about as large as its input and
        // really fills several parts.
        std::mt19937 random(7);
        for (std::size_t f = 0; f < kFiles; ++f) {
            platform::Data bytes(attachmentBytes() / kFiles);
            for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
            if (!platform::writeFileAtomically(folder + "/clip" + std::to_string(f) + ".mp4", bytes)) return;
        }
        // Measured from the disk rather than computed, so anything else already in the folder is
        // counted as well.
        for (const auto& file : KQBackupArchive::allFilesAtPath(chatFiles)) accountSize += fs::file_size(file);
        accountSize += fs::file_size(*DXDBManager::sharedInstance()->dbPath());
        ok = true;
    }
};

Setup* setup = nullptr;

template <class Work>
long peakGrowthKiB(Work&& work) {
    // Sets the peak back to the present resident size; otherwise the set-up, which held whole
    // attachment files in memory, could hide the growth of a backup.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peers::procStatusField(0, "VmRSS");
    work();
    return peers::procStatusField(0, "VmHWM") - before;
}

// Runs one backup job to its end; its last reported status (and error, if any).
std::int64_t runBackup(std::string* failure) {
    // The callback below holds references to these locals, so this function must not return while
    // the job can still report.
    std::mutex mutex;
    std::condition_variable done;
    std::int64_t last = 0;
    bool ended = false;
    setup->chat->asyncBackupMessagesWithProgress(nullptr, [&](std::int64_t status, std::shared_ptr<KQError> error) {
        std::lock_guard lock(mutex);
        last = status;
        if (error) *failure = error->description();
        // A status below 5 is progress and 5 or more ends the wait, whether the job succeeded or
        // not; the caller judges which. Notifying under the lock keeps the waiter from returning
        // and destroying the condition variable during the call.
        ended = status >= 5;
        if (ended) done.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        // The predicate covers a job that ended before the wait began, as well as spurious
        // wake-ups.
        done.wait(lock, [&] { return ended; });
    }
    // The job reports before it removes its folder and frees its slot.
    while (setup->chat->backupOptions()) std::this_thread::yield();
    return last;
}

void BM_Backup(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    long peak = 0;
    for (auto _ : state) {
        std::int64_t status = 0;
        std::string failure;
        peak = std::max(peak, peakGrowthKiB([&] { status = runBackup(&failure); }));
        // Only 7 passes. Statuses 5 and 6 also end the wait in runBackup, but are reported here as
        // failures together with the error text, if there was one.
        if (status != 7)
            return state.SkipWithError(("backup reported " + std::to_string(status) + " " + failure).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->accountSize));
    state.counters["peak_growth_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_Backup)->Iterations(bench::rounds(3))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Archive(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    const std::string root = platform::Home::cachesPath() + "/bench_archive";
    const std::string snapshot = root + "/alice.db";
    for (auto _ : state) {
        // Each pass starts with an empty folder, so neither an old snapshot nor old parts remain,
        // including those left by a run that returned early.
        fs::remove_all(root);
        fs::create_directories(root);
        std::uint64_t size = 0;
        if (!DXDBManager::sharedInstance()->snapshotDatabase("alice", snapshot))
            return state.SkipWithError("no snapshot");
        // Works on the snapshot, not on the live database. A result that tests false means that no
        // archive was made.
        auto parts = setup->chat->_compressionFilesWithDBPath(snapshot, setup->chatFiles, root, &size);
        if (!parts) return state.SkipWithError("no archive");
        // Overwritten on each pass, so the last count is shown. At full size the 50,000,000 random
        // bytes alone need more than five parts of 9,437,184 bytes, so expect at least six.
        state.counters["parts"] = static_cast<double>(parts->size());
    }
    fs::remove_all(root);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->accountSize));
}
BENCHMARK(BM_Archive)->Iterations(bench::rounds(3))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MinizipAlone(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    std::vector<std::pair<std::string, std::string>> entries;  // name, path
    // Names are taken relative to the parent of the account's folder, so they keep the account in
    // front: alice/chat/bob/messages/clip0.mp4.
    for (const auto& file : KQBackupArchive::allFilesAtPath(setup->chatFiles))
        entries.emplace_back(fs::path(file).lexically_relative(fs::path(setup->chatFiles).parent_path()).string(), file);
    // The live database file is read directly, so the baseline carries no snapshot cost. The list
    // is built before the loop and is not timed.
    entries.emplace_back("alice.db", *DXDBManager::sharedInstance()->dbPath());
    const std::string archive = platform::Home::cachesPath() + "/minizip.zip";
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        // APPEND_STATUS_CREATE starts a new archive, replacing the one from the pass before.
        zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        if (!zip) return state.SkipWithError("zipOpen64 failed");
        for (const auto& [name, path] : entries) {
            zip_fileinfo info{};
            zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION);
            std::ifstream in(path, std::ios::binary);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                // The last read falls short and puts the stream in a failed state, yet its bytes
                // still have to be written, hence gcount. A clip of 5,000,000 bytes takes 76 full
                // buffers of 65,536 and a last one of 19,264.
                if (in.gcount() > 0) zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(in.gcount()));
            }
            zipCloseFileInZip(zip);
        }
        // Writes the zip's central directory, without which the archive is incomplete, so it
        // belongs in the timed part.
        zipClose(zip, nullptr);
    }
    fs::remove(archive);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup->accountSize));
}
BENCHMARK(BM_MinizipAlone)->Iterations(bench::rounds(3))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        auto rate = [&](const char* name) { return figures.counter(name, "bytes_per_second") / kMB; };
        // Taken from the measured account, so the title also counts the database and follows the
        // short run.
        const double size = static_cast<double>(s.accountSize) / kMB;
        char title[96];
        std::snprintf(title, sizeof title, "backup of a %.0f MB account", size);
        bench::printTable(title, "MB/s",
                          {{"minizip alone (zip only)", rate("BM_MinizipAlone")},
                           {"snapshot, zip and cut into parts", rate("BM_Archive")},
                           {"whole backup through the service", rate("BM_Backup")}});
        // Follows the archive's own part size: two parts of 9 MiB give 18, in the same unit as the
        // growth counter.
        const double goal = 2 * static_cast<double>(KQBackupArchive::kPartSize) / (1024 * 1024);
        std::printf("\n  peak resident growth during a backup: %.1f MiB (goal at most %.1f MiB, two parts)\n",
                    figures.counter("BM_Backup", "peak_growth_MiB"), goal);
        return s.ok;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise,
                                      [](Setup& s) { s.chat->logoffWithUnbindDeviceToken(false, nullptr); });
}
