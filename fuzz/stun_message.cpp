// Fuzz target for STUN datagrams from peers. The first byte chooses: the codec alone (a parsed
// message is built again from its fields and must parse back to the same fields), or a check
// session that receives the datagram from a peer, as it is or signed the way a peer that knows
// the credentials would sign it (a request to the session, or a response to its last check).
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

// Input that does not parse ends the run quietly; the checks apply only to what the parser
// accepted. The first integrity result is dropped because arbitrary bytes may fail it, while the
// rebuilt message must pass.
void roundTrip(std::span<const std::uint8_t> data) {
    using namespace ice::stun;
    auto m = parse(data);
    if (!m) return;
    (void)checkIntegrity(data, *m, "fuzz-password");
    // The mask clears the top two bits, which are zero in a STUN message type, so 0xC001 would be
    // built as 0x0001.
    Builder b(m->type & 0x3FFF, m->transactionId);
    if (m->username) b.addString(attr::Username, *m->username);
    if (m->software) b.addString(attr::Software, *m->software);
    if (m->priority) b.addU32(attr::Priority, *m->priority);
    if (m->useCandidate) b.addFlag(attr::UseCandidate);
    if (m->iceControlling) b.addU64(attr::IceControlling, *m->iceControlling);
    if (m->mappedAddress) b.addAddress(attr::MappedAddress, *m->mappedAddress);
    if (m->xorMappedAddress) b.addXorAddress(attr::XorMappedAddress, *m->xorMappedAddress);
    if (m->error) b.addErrorCode(m->error->code, m->error->reason);
    // The order matters: FINGERPRINT has to be the last attribute, and its checksum also covers
    // MESSAGE-INTEGRITY.
    b.addIntegrity("fuzz-password").addFingerprint();
    auto again = parse(b.bytes());
    check(again.has_value(), "a rebuilt message does not parse");
    check(again->username == m->username && again->software == m->software && again->priority == m->priority &&
              again->useCandidate == m->useCandidate && again->iceControlling == m->iceControlling &&
              again->mappedAddress == m->mappedAddress && again->xorMappedAddress == m->xorMappedAddress,
          "a rebuilt message reads back differently");
    check(again->hasFingerprint && checkIntegrity(b.bytes(), *again, "fuzz-password"), "own integrity fails");
}

// Holds a controlled session with one remote candidate, its simulated clock and the id of its
// latest request. The send callback captures this, so the object must stay at one address.
struct SessionHarness {
    std::unique_ptr<ice::IceSession> session;
    ice::Address base = *ice::Address::fromText("127.0.0.1", 5000);
    ice::Address peer = *ice::Address::fromText("127.0.0.1", 6000);
    ice::SteadyTime now = ice::SteadyTime{} + std::chrono::seconds(1);
    ice::stun::TransactionId lastCheck{};

    SessionHarness() {
        ice::IceSession::Callbacks cb;
        cb.send = [this](int, const ice::Address&, std::span<const std::uint8_t> p, const ice::Address&) {
            auto m = ice::stun::parse(p);
            check(m.has_value(), "the session sent a message that does not parse");
            // Only requests are remembered: a response carries the id of the peer's own request,
            // and signedMessage needs the id of a check the session is waiting on.
            if (m->cls() == ice::stun::MessageClass::Request) lastCheck = m->transactionId;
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

// The body read as attributes (type, length, value; cut where it runs out) of a message with a
// USERNAME (requests), MESSAGE-INTEGRITY and FINGERPRINT added.
ice::stun::Bytes signedMessage(SessionHarness& h, std::span<const std::uint8_t> body, bool request) {
    using namespace ice::stun;
    // Responses take their class from the body length: 5 bytes give an error, 4 a success.
    const std::uint16_t type = request ? kBindingRequest : (body.size() % 2 ? kBindingError : kBindingSuccess);
    // A response is matched to its request by transaction id, so it repeats the last check's,
    // which is all zeros until the session has sent one.
    Builder b(type, request ? randomTransactionId() : h.lastCheck);
    if (request) b.addString(attr::Username, h.session->localUfrag() + ":peer");
    std::size_t pos = 0;
    // pos never passes body.size(), so the subtraction cannot wrap. With the body 00 06 05 41 42
    // the stated length 5 is cut to the 2 bytes left, pos becomes 5 and the loop ends.
    while (body.size() - pos >= 3 && pos < 1000) {
        const std::uint16_t t = static_cast<std::uint16_t>(body[pos] << 8 | body[pos + 1]);
        const std::size_t len = std::min<std::size_t>(body[pos + 2], body.size() - pos - 3);
        // These two are added once at the end with valid values; a skipped attribute still moves
        // pos forward.
        if (t != attr::MessageIntegrity && t != attr::Fingerprint)
            b.addString(t, std::string_view(reinterpret_cast<const char*>(body.data() + pos + 3), len));
        pos += 3 + len;
    }
    // Short-term credentials use the password of the side that receives the request, so a request
    // takes the session's password and a response the one given to startChecks.
    b.addIntegrity(request ? h.session->localPassword() : std::string("peer-password")).addFingerprint();
    return b.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::span<const std::uint8_t> body(data + 1, size - 1);
    if (data[0] & 1) {
        // Built on the first input that gets here and kept for later ones, so session state, clock
        // and lastCheck carry over between inputs.
        static SessionHarness harness;
        // The bits overlap: 0x87 advances the clock by 33 ms, picks component 2 and sends a signed
        // request. The clock never runs backwards.
        harness.now += std::chrono::milliseconds(data[0] >> 2);
        const int component = 1 + (data[0] >> 7);
        if (data[0] & 2) {
            const auto message = signedMessage(harness, body, data[0] & 4);
            harness.session->receive(component, harness.base, message, harness.peer, harness.now);
        } else {
            harness.session->receive(component, harness.base, body, harness.peer, harness.now);
        }
        harness.session->poll(harness.now);
    } else {
        roundTrip(body);
    }
    return 0;
}
