// Fuzz target for STUN datagrams from peers. The first byte chooses: the codec alone (a parsed
// message is built again from its fields and must parse back to the same fields), or a check
// session that receives the datagram as a request or response from a peer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ice/IceSession.h"
#include "ice/StunMessage.h"

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_stun_message: %s\n", what);
        std::abort();
    }
}

void roundTrip(std::span<const std::uint8_t> data) {
    using namespace ice::stun;
    auto m = parse(data);
    if (!m) return;
    (void)checkIntegrity(data, *m, "fuzz-password");
    Builder b(m->type & 0x3FFF, m->transactionId);
    if (m->username) b.addString(attr::Username, *m->username);
    if (m->software) b.addString(attr::Software, *m->software);
    if (m->priority) b.addU32(attr::Priority, *m->priority);
    if (m->useCandidate) b.addFlag(attr::UseCandidate);
    if (m->iceControlling) b.addU64(attr::IceControlling, *m->iceControlling);
    if (m->mappedAddress) b.addAddress(attr::MappedAddress, *m->mappedAddress);
    if (m->xorMappedAddress) b.addXorAddress(attr::XorMappedAddress, *m->xorMappedAddress);
    if (m->error) b.addErrorCode(m->error->code, m->error->reason);
    b.addIntegrity("fuzz-password").addFingerprint();
    auto again = parse(b.bytes());
    check(again.has_value(), "a rebuilt message does not parse");
    check(again->username == m->username && again->software == m->software && again->priority == m->priority &&
              again->useCandidate == m->useCandidate && again->iceControlling == m->iceControlling &&
              again->mappedAddress == m->mappedAddress && again->xorMappedAddress == m->xorMappedAddress,
          "a rebuilt message reads back differently");
    check(again->hasFingerprint && checkIntegrity(b.bytes(), *again, "fuzz-password"), "own integrity fails");
}

struct SessionHarness {
    std::unique_ptr<ice::IceSession> session;
    ice::Address base = *ice::Address::fromText("127.0.0.1", 5000);
    ice::Address peer = *ice::Address::fromText("127.0.0.1", 6000);
    ice::SteadyTime now = ice::SteadyTime{} + std::chrono::seconds(1);

    SessionHarness() {
        ice::IceSession::Callbacks cb;
        cb.send = [](int, const ice::Address&, std::span<const std::uint8_t> p, const ice::Address&) {
            check(ice::stun::parse(p).has_value(), "the session sent a message that does not parse");
        };
        session = std::make_unique<ice::IceSession>(ice::Role::Controlled, 2, ice::Timing{}, std::move(cb));
        for (int comp = 1; comp <= 2; ++comp) {
            ice::Candidate c;
            c.component = comp;
            c.address = base;
            c.base = base;
            c.priority = ice::candidatePriority(ice::CandidateType::Host, 65535, comp);
            c.foundation = "h";
            session->addLocalCandidate(c);
        }
        ice::Candidate r;
        r.address = peer;
        r.priority = 1;
        r.foundation = "r";
        session->startChecks("peer", "peer-password", {r}, now);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const std::uint8_t> body(data + 1, size - 1);
    if (data[0] & 1) {
        static SessionHarness harness;
        harness.now += std::chrono::milliseconds(data[0]);
        harness.session->receive(1 + (data[0] >> 7), harness.base, body, harness.peer, harness.now);
        harness.session->poll(harness.now);
    } else {
        roundTrip(body);
    }
    return 0;
}
