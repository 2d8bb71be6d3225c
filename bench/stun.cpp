// STUN checks per second: one ICE check built (USERNAME, PRIORITY, ICE-CONTROLLING,
// USE-CANDIDATE, MESSAGE-INTEGRITY, FINGERPRINT), parsed and its integrity checked, beside bare
// HMAC-SHA1 over the same bytes; and the loopback negotiation time of two agents.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "BenchMain.h"
#include "ice/IceStreamTransport.h"
#include "ice/StunMessage.h"

using namespace ice;

namespace {

// Measures the STUN codec against plain HMAC-SHA1, and the time two ICE agents need to agree on a
// path over loopback. The codec rows share buildCheck, so both work on messages of the same layout
// and size. The negotiation row creates two agents, waits for their callbacks through a Waiter,
// and swaps their credentials and candidates directly in memory. main turns the figures into
// tables.
const std::string kPassword = "bench-password-0123456789";

// The order matters: the integrity attribute covers what precedes it, and the fingerprint must
// come last.
stun::Bytes buildCheck(const stun::TransactionId& tid) {
    stun::Builder b(stun::kBindingRequest, tid);
    b.addString(stun::attr::Username, "abcdefgh:ijklmnop")
        .addU32(stun::attr::Priority, 0x6e7fffff)
        .addFlag(stun::attr::UseCandidate)
        .addU64(stun::attr::IceControlling, 0x1234567890abcdefull)
        .addIntegrity(kPassword)
        .addFingerprint();
    return b.take();
}

void BM_StunCheckEncodeDecodeVerify(benchmark::State& state) {
    auto tid = stun::randomTransactionId();
    for (auto _ : state) {
        // Gives each round a different message, so no two neighbouring rounds do identical work.
        ++tid[0];
        const auto bytes = buildCheck(tid);
        const auto m = stun::parse(bytes);
        const bool ok = m && stun::checkIntegrity(bytes, *m, kPassword);
        if (!ok) state.SkipWithError("check did not verify");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareHmacSha1(benchmark::State& state) {
    const auto bytes = buildCheck(stun::randomTransactionId());
    unsigned char out[20];
    unsigned int len = 0;
    for (auto _ : state) {
        // Encode and verify each compute one HMAC over the message up to the integrity attribute.
        HMAC(EVP_sha1(), kPassword.data(), static_cast<int>(kPassword.size()), bytes.data(), bytes.size() - 32, out, &len);
        HMAC(EVP_sha1(), kPassword.data(), static_cast<int>(kPassword.size()), bytes.data(), bytes.size() - 32, out, &len);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

// Shared by both agents, so each count reaches 2 when both have reported.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    int init = 0, nego = 0, status = 0;
};

// Two agents on 127.0.0.1: creation to both sides' nomination.
void BM_LoopbackNegotiation(benchmark::State& state) {
    const int components = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Waiter w;
        IceStreamTransport::Callbacks cb;
        cb.complete = [&w](Operation op, int status) {
            std::lock_guard lock(w.m);
            (op == Operation::Init ? w.init : w.nego)++;
            // OR keeps any non-zero status, so a failure of either agent survives until the check
            // after the waits.
            w.status |= status;
            w.cv.notify_all();
        };
        TransportConfig config;
        config.hostAddresses = {*Address::fromText("127.0.0.1", 0)};
        auto a = IceStreamTransport::create(config, components, cb);
        auto b = IceStreamTransport::create(config, components, cb);
        {
            std::unique_lock lock(w.m);
            // The candidates and credentials are read only after both agents have finished
            // initialising.
            w.cv.wait(lock, [&] { return w.init == 2; });
        }
        a->initIce(Role::Controlling);
        b->initIce(Role::Controlled);
        auto list = [](IceStreamTransport& t) {
            std::vector<Candidate> out;
            // Component numbers start at 1, not 0.
            for (int c = 1; c <= t.componentCount(); ++c)
                for (auto& x : t.candidates(c)) out.push_back(x);
            return out;
        };
        auto [ua, pa] = a->ufragPassword();
        auto [ub, pb] = b->ufragPassword();
        // Each side is given the other's credentials and candidates, never its own.
        a->startIce(ub, pb, list(*b));
        b->startIce(ua, pa, list(*a));
        {
            std::unique_lock lock(w.m);
            w.cv.wait(lock, [&] { return w.nego == 2; });
        }
        if (w.status != 0) state.SkipWithError("negotiation failed");
        // Teardown is left out of the time. The agents are released while `w` still exists, since
        // their callbacks refer to it.
        state.PauseTiming();
        a.reset();
        b.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_StunCheckEncodeDecodeVerify);
BENCHMARK(BM_BareHmacSha1);
BENCHMARK(BM_LoopbackNegotiation)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(10));

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        // An item is one check in the first row and a pair of HMACs in the second, so the two
        // rates compare directly.
        const double checks = figures.counter("BM_StunCheckEncodeDecodeVerify", "items_per_second");
        const double hmac = figures.counter("BM_BareHmacSha1", "items_per_second");
        bench::printTable("ICE check encode+decode+integrity (goal >= 100k/s)", "per s",
                          {{"bare HMAC-SHA1 x2 over the same bytes", hmac}, {"STUN codec", checks}});
        std::printf("\n%-44s %12s\n", "loopback negotiation of two agents", "ms");
        for (const char* arg : {"2", "4"}) {
            const double ms = figures.realTime(std::string("BM_LoopbackNegotiation/") + arg);
            std::printf("  %-42s %12.1f\n", (std::string(arg) + " components (goal well under 1000)").c_str(), ms);
        }
        return true;
    });
}
