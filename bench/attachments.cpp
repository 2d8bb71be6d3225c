// Attachments through the local messaging service's file store on loopback:
//   - upload: a 10 MB file sent up by the chat engine (the upload of a message being sent),
//     beside a bare libcurl multipart POST of the same file with the same headers;
//   - download: the same file fetched on demand by the chat engine, beside a bare libcurl GET
//     into a file;
//   - cipher: the chat cryptor enciphering and deciphering 10 MB (what an enciphered
//     attachment costs on each side).
// Prints MB/s with the ratio to libcurl, and the growth of this process's peak resident memory
// during the engine's transfers beside the goal of three times the file size.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "SetupMain.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatFile.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"

namespace {

namespace fs = std::filesystem;
// Ends up in two places: account names start with it, and storeBase() spells out the same two
// halves as the path /bench/files/. Change both together, or the libcurl runs address another
// store than the engine.
constexpr const char* kAppkey = "bench#files";
constexpr std::size_t kFileSize = 10'000'000;
constexpr double kMB = 1e6;

// When bench::rounds(2) comes back as 1 the file shrinks to a tenth, 1,000,000 bytes. The transfer
// rates, the size check after the download and the memory goal call this rather than read
// kFileSize, so they stay right at both sizes.
std::size_t fileSize() { return bench::rounds(2) == 1 ? kFileSize / 10 : kFileSize; }

// Brings the service, an account, a logged-in chat manager and the source file up in that order.
// Any early return leaves ok false, and the benchmarks then skip themselves instead of touching a
// half-built set-up.
struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    std::string source;  // the file to send, under the Library folder
    // Empty until BM_EngineUpload has run; its last pass leaves here what both download benchmarks
    // need. Google Benchmark runs in registration order, so the upload must stay registered before
    // them, and a filter that picks a download alone makes it skip.
    std::string remotePath, secret;
    bool ok = false;
    Setup() {
        if (!service.start()) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        // The service knows the account by its full name, "bench#files_alice", while the login
        // below passes the short "alice": the appkey registered with the facade supplies the rest.
        if (!service.createAccount(std::string(kAppkey) + "_alice", "alice-pw")) return;
        auto facade = TessaVo::sharedInstance();
        // A result that tests true is a failure here, the reverse of createAccount. The server
        // parameters and the CA file both have to be in place before the login, which is the first
        // step that talks to the service through the chat manager.
        if (facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey))) return;
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        std::shared_ptr<KQError> error;
        if (!chat->loginWithUsername("alice", "alice-pw", &error) || error) return;
        platform::Data bytes(fileSize());
        // A repeatable pattern cut to one byte: i = 1 gives 131, i = 2 gives 262 - 256 = 6. The
        // multiplier alone would repeat each 256 bytes; i / 4093 adds one more after each 4,093
        // bytes, which shifts the pattern along the file.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 4093);
        source = platform::Home::libraryPath() + "/bench/source.bin";
        fs::create_directories(fs::path(source).parent_path());
        // The order matters: warmUp() sends the file just written, and && keeps it from running
        // when the write failed.
        ok = platform::writeFileAtomically(source, bytes) && warmUp();
    }
    // One untimed upload and download before any timed run: the first transfers after start
    // pay the service's own warm-up (its file store and buffers), which would otherwise fall
    // on whichever side runs first.
    bool warmUp();
};

// Handed to bench::runWithSetup in main. The benchmarks test it for null before they look at ok.
Setup* setup = nullptr;

// This process's peak resident memory is reset, the work runs, and the growth of the peak over
// the resident memory before it is returned (KiB).
template <class Work>
long peakGrowthKiB(Work&& work) {
    // On Linux, writing 5 here sets VmHWM back to the current resident size; without it the peak
    // of an earlier, larger run would be reported again. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peers::procStatusField(0, "VmRSS");
    work();
    // The high-water mark still counts memory that the work has already released. With 40,000 KiB
    // resident before and a peak of 52,288 KiB the result is 12,288 KiB, which the callers divide
    // by 1024 and report as 12 MiB.
    return peers::procStatusField(0, "VmHWM") - before;
}

// The path serves both directions: for an upload it names the file to read, for a fetch the file
// to be written. The message has exactly one body, which is why callers can take
// messageBodies().front().
std::shared_ptr<KQMessage> fileMessage(const std::string& path) {
    auto body = KQFileMessageBody::initWithChatObject(std::make_shared<KQChatFile>());
    body->setLocalPath(path);
    return KQMessage::initWithReceiver("bob", {body});
}

void BM_EngineUpload(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    long peak = 0;
    for (auto _ : state) {
        // A new message for each pass, because the upload writes the remote path and secret into
        // the message's body.
        auto message = fileMessage(setup->source);
        std::shared_ptr<KQError> error;
        // The largest growth of all passes is kept, not the mean. _uploadMessage returns its error
        // directly, and null means success.
        peak = std::max(peak, peakGrowthKiB([&] { error = setup->chat->_uploadMessage(message, nullptr); }));
        if (error) return state.SkipWithError(("upload failed: " + error->description()).c_str());
        auto body = std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front());
        setup->remotePath = body->remotePath().value_or("");
        setup->secret = body->secretKey().value_or("");
    }
    // Google Benchmark turns this into the bytes_per_second counter that main reads by name.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
    state.counters["peak_growth_MiB"] = static_cast<double>(peak) / 1024;
}
// UseRealTime bases the rate on wall-clock time. By default it would rest on the CPU time of the
// benchmark's own thread, which leaves out the time spent waiting for the network.
BENCHMARK(BM_EngineUpload)->Iterations(bench::rounds(5))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EngineDownload(benchmark::State& state) {
    if (!setup || !setup->ok || setup->remotePath.empty()) return state.SkipWithError("nothing uploaded");
    const std::string save = platform::Home::libraryPath() + "/bench/download.bin";
    long peak = 0;
    for (auto _ : state) {
        // Removing the old file and building the message stay out of the timing. The removal makes
        // each fetch create its file again; on the first pass there may be nothing to remove,
        // which fs::remove accepts.
        state.PauseTiming();
        fs::remove(save);
        auto message = fileMessage(save);
        auto body = std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front());
        // With the remote path and secret copied in, the body stands for an attachment that is on
        // the server but not yet here, so the fetch has to download it.
        body->setRemotePath(setup->remotePath);
        body->setSecretKey(setup->secret);
        state.ResumeTiming();
        std::shared_ptr<KQError> error;
        peak = std::max(peak, peakGrowthKiB([&] { setup->chat->fetchMessage(message, nullptr, &error); }));
        if (error) return state.SkipWithError(("download failed: " + error->description()).c_str());
    }
    // Checked once, outside the timed loop, on the file of the last pass.
    if (fs::file_size(save) != fileSize()) return state.SkipWithError("downloaded size differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
    state.counters["peak_growth_MiB"] = static_cast<double>(peak) / 1024;
}
BENCHMARK(BM_EngineDownload)->Iterations(bench::rounds(5))->UseRealTime()->Unit(benchmark::kMillisecond);

// Runs inside Setup's constructor, when the global setup pointer may not be set yet, so it works
// on the members only. The remote path goes straight from one message to the other and is not
// stored in Setup, so the downloads still depend on BM_EngineUpload.
bool Setup::warmUp() {
    auto message = fileMessage(source);
    if (chat->_uploadMessage(message, nullptr)) return false;
    auto body = std::dynamic_pointer_cast<IKQFileMessageBody>(message->messageBodies().front());
    const std::string save = platform::Home::libraryPath() + "/bench/warm-up.bin";
    auto back = fileMessage(save);
    auto backBody = std::dynamic_pointer_cast<IKQFileMessageBody>(back->messageBodies().front());
    backBody->setRemotePath(body->remotePath().value_or(""));
    backBody->setSecretKey(body->secretKey().value_or(""));
    std::shared_ptr<KQError> error;
    chat->fetchMessage(back, nullptr, &error);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the constructor; only the
    // transfers decide the result.
    fs::remove(save, ec);
    return !error;
}

// Dereferences setup, so callers check it first. A POST goes to this address itself; a GET appends
// the file's identifier.
std::string storeBase() { return "http://127.0.0.1:" + std::to_string(setup->service.httpPort()) + "/bench/files/chatfiles"; }

// Returning the full count tells libcurl the data was consumed; a smaller number would abort the
// transfer. Without this callback libcurl would print the server's reply to standard output, among
// the results.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

void BM_CurlUpload(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    const std::string authorization = "Authorization: " + KQConfigManager::shareManager()->restToken();
    for (auto _ : state) {
        // A new handle on each pass, so each transfer also pays for opening its connection.
        CURL* curl = curl_easy_init();
        curl_mime* mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        // Only the path is given: libcurl reads the file while it sends, so the baseline does not
        // load it whole.
        curl_mime_filedata(part, setup->source.c_str());
        curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
        headers = curl_slist_append(headers, "restrict-access: true");
        // A header name with nothing after the colon removes the header libcurl would add itself.
        // For a large POST that is Expect: 100-continue, which can hold the body back while
        // libcurl waits for the server's answer.
        headers = curl_slist_append(headers, "Expect:");
        const std::string url = storeBase();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The list and the form must outlive the transfer. They are freed before the result is
        // checked, so the early return below leaks neither.
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        curl_easy_cleanup(curl);
        // Both tests are needed: by default curl_easy_perform returns CURLE_OK for an HTTP error
        // such as 404 as well.
        if (rc != CURLE_OK || status != 200) return state.SkipWithError("curl upload failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_CurlUpload)->Iterations(bench::rounds(5))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CurlDownload(benchmark::State& state) {
    if (!setup || !setup->ok || setup->remotePath.empty()) return state.SkipWithError("nothing uploaded");
    // Takes what follows the last slash, so a remote path ending in /files/ab12 gives ab12. Joined
    // to storeBase() it names the same stored file the engine fetched.
    const std::string uuid = setup->remotePath.substr(setup->remotePath.rfind('/') + 1);
    const std::string url = storeBase() + "/" + uuid;
    const std::string secret = "share-secret: " + setup->secret;
    const std::string save = platform::Home::libraryPath() + "/bench/curl.bin";
    for (auto _ : state) {
        std::FILE* out = std::fopen(save.c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, secret.c_str());
        headers = curl_slist_append(headers, "Accept: application/octet-stream");
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // With no write callback set, libcurl writes to this FILE* with fwrite. Opening with "wb"
        // empties the file, so passes do not add up.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);
        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        // Closing flushes what is still buffered, so that part of the write is timed too.
        std::fclose(out);
        if (rc != CURLE_OK || status != 200) return state.SkipWithError("curl download failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_CurlDownload)->Iterations(bench::rounds(5))->UseRealTime()->Unit(benchmark::kMillisecond);

// The file is read before the loop; only the enciphering is timed.
void BM_CryptorEncipher(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    const auto plain = platform::readFileData(setup->source).value_or(platform::Data{});
    auto cryptor = setup->chat->chatCryptor();
    for (auto _ : state) benchmark::DoNotOptimize(cryptor->encryptData(plain, {}));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
// Without UseRealTime the rate rests on CPU time, which suits work done in memory on the calling
// thread.
BENCHMARK(BM_CryptorEncipher)->Iterations(bench::rounds(5))->Unit(benchmark::kMillisecond);

void BM_CryptorDecipher(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto cryptor = setup->chat->chatCryptor();
    const auto cipher = cryptor->encryptData(platform::readFileData(setup->source).value_or(platform::Data{}), {});
    if (!cipher) return state.SkipWithError("no cipher");
    for (auto _ : state) benchmark::DoNotOptimize(cryptor->decryptData(*cipher, {}));
    // Counts plain bytes, not the length of the cipher text, so the figure compares directly with
    // enciphering.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileSize()));
}
BENCHMARK(BM_CryptorDecipher)->Iterations(bench::rounds(5))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        // Decimal megabytes, matching kFileSize: 250,000,000 bytes per second prints as 250 MB/s.
        auto rate = [&](const char* name) { return figures.counter(name, "bytes_per_second") / kMB; };
        const double size = static_cast<double>(fileSize()) / kMB;
        bench::printTable("upload of " + std::to_string(static_cast<int>(size)) + " MB through the service", "MB/s",
                          {{"KQChatManager upload", rate("BM_EngineUpload")},
                           {"libcurl multipart POST", rate("BM_CurlUpload")}});
        bench::printTable("download of the same file", "MB/s",
                          {{"KQChatManager fetchMessage", rate("BM_EngineDownload")},
                           {"libcurl GET into a file", rate("BM_CurlDownload")}});
        bench::printTable("chat cryptor", "MB/s",
                          {{"encipher", rate("BM_CryptorEncipher")}, {"decipher", rate("BM_CryptorDecipher")}});
        // Binary units, unlike the tables above, because the growth counters are in MiB: 3 *
        // 10,000,000 / 1,048,576 is about 28.6.
        const double goal = 3 * static_cast<double>(fileSize()) / (1024 * 1024);
        std::printf("\n  peak resident growth: upload %.1f MiB, download %.1f MiB (goal at most %.1f MiB)\n",
                    figures.counter("BM_EngineUpload", "peak_growth_MiB"),
                    figures.counter("BM_EngineDownload", "peak_growth_MiB"), goal);
        return s.ok;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise,
                                      [](Setup& s) { s.chat->logoffWithUnbindDeviceToken(false, nullptr); });
}
