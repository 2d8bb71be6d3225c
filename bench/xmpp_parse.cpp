// The stream parser on a recorded stream of 100k chat message stanzas (stream header, then
// the stanzas as a server sends them), fed in 16 KiB reads, beside libxml2's bare SAX2 push
// parse of the same bytes in the same reads (empty callbacks, no elements built) and the
// parsers of two XMPP client libraries on the same bytes: gloox's Tag parser (gloox::Parser,
// fed the same reads) and libstrophe's. libstrophe's parser is internal to the library (no
// exported entry but a connection), so it reads the stream from a loopback socket that
// serves the recorded bytes to a raw connection; reading loopback costs a few percent of it.
// Prints MB/s and stanzas/s of each and the ratios to ours.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <unistd.h>

#include <gloox/parser.h>
#include <gloox/tag.h>
#include <gloox/taghandler.h>

#include "BenchMain.h"
#include "Loopback.h"
#include "PeerClients.h"
#include "xmpp/XMPPParser.h"

namespace {

// The stream builder, the count check of each benchmark and the libstrophe wait all take this
// number, so changing it keeps them in step.
constexpr int kStanzas = 100000;
// Far larger than one stanza (298 to 306 bytes), so a read holds about 53 of them and usually ends
// inside one; the parsers must carry a partial stanza over to the next read.
constexpr std::size_t kRead = 16 * 1024;

const std::string& recordedStream() {
    // Built once, at the first call. The benchmarks call this before their timing loops, so the
    // building is not measured.
    static const std::string data = [] {
        std::string s =
            "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' id='bench' from='tessavo.test' version='1.0'>";
        // A stanza is 296 bytes plus the digits of its index twice: 298 bytes for 0, 306 for
        // 99999. 320 each leaves room for the header too, so the string does not grow while it is
        // filled.
        s.reserve(static_cast<std::size_t>(kStanzas) * 320);
        for (int i = 0; i < kStanzas; ++i) {
            const std::string n = std::to_string(i);
            s.append("<message xmlns='jabber:client' from='alice@tessavo.test/phone' to='bob@tessavo.test' "
                     "type='chat' id='17000000")
                .append(n)
                .append("'><body>{\"from\":\"alice\",\"to\":\"bob\",\"bodies\":"
                        "[{\"type\":\"txt\",\"msg\":\"message number ")
                .append(n)
                .append(" &amp; some text\"}],\"ext\":{}}"
                        "</body><delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></message>");
        }
        // The stream element is left open, as on a live connection; the parsers must report
        // stanzas without seeing the end of the document.
        return s;
    }();
    return data;
}

struct Counter : XMPPParserDelegate {
    std::size_t stanzas = 0;
    bool failed = false;
    void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr&) override { ++stanzas; }
    // Only noted here; the feeding loop runs on and the flag is looked at once the whole stream is
    // in.
    void xmppParserDidFail(XMPPParser&, const XMPPErrorPtr&) override { failed = true; }
};

void BM_XMPPParser(benchmark::State& state) {
    const std::string& data = recordedStream();
    std::size_t stanzas = 0;
    for (auto _ : state) {
        // Each iteration starts over with the XML declaration and stream header, so it needs a new
        // parser. The counter is declared first because the parser holds a pointer to it and must
        // be destroyed before it.
        Counter counter;
        XMPPParser parser(&counter);
        for (std::size_t off = 0; off < data.size(); off += kRead) {
            parser.parseData(std::string_view(data).substr(off, kRead));
        }
        // A parser that stops early would look fast, so a wrong count turns the run into an error
        // instead of a figure.
        if (counter.failed || counter.stanzas != kStanzas) state.SkipWithError("parser lost stanzas");
        stanzas += counter.stanzas;
    }
    // The library turns this total into the "bytes_per_second" counter that main reads back.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stanzas_per_second"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XMPPParser)->Unit(benchmark::kMillisecond);

struct BareSAX {
    std::size_t depth = 0;
    std::size_t stanzas = 0;
    static void start(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                      const xmlChar**) {
        // With no user data given at creation, libxml2 passes the parser context itself to the
        // callbacks; the counter travels in its _private field.
        auto* self = static_cast<BareSAX*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        ++self->depth;
    }
    static void end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        auto* self = static_cast<BareSAX*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        // The open stream element holds depth 1. A message goes to 2, its body and delay to 3 and
        // back to 2, and its own end back to 1, which is the one step that counts.
        if (--self->depth == 1) ++self->stanzas;
    }
    static void characters(void*, const xmlChar*, int) {}
};

void BM_LibxmlBareSAX(benchmark::State& state) {
    const std::string& data = recordedStream();
    std::size_t stanzas = 0;
    for (auto _ : state) {
        BareSAX counter;
        xmlSAXHandler sax;
        // Callbacks left null are skipped by libxml2, so only the three set below cost anything.
        std::memset(&sax, 0, sizeof(sax));
        // Without this magic value libxml2 ignores the namespace-aware element callbacks.
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &BareSAX::start;
        sax.endElementNs = &BareSAX::end;
        sax.characters = &BareSAX::characters;
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        // Must be set before the first chunk, since the callbacks dereference it. Creation was
        // given no bytes, so none has run yet.
        ctxt->_private = &counter;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
        for (std::size_t off = 0; off < data.size(); off += kRead) {
            const std::size_t n = std::min(kRead, data.size() - off);
            // The last argument stays 0 even for the final read: terminating would make the
            // unclosed stream element an error.
            xmlParseChunk(ctxt, data.data() + off, static_cast<int>(n), 0);
        }
        xmlFreeParserCtxt(ctxt);
        if (counter.stanzas != kStanzas) state.SkipWithError("bare SAX lost stanzas");
        stanzas += counter.stanzas;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stanzas_per_second"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibxmlBareSAX)->Unit(benchmark::kMillisecond);


struct GlooxCounter : gloox::TagHandler {
    std::size_t stanzas = 0;
    void handleTag(gloox::Tag* tag) override {
        // Counted by name, so a tag for the stream header would not add to the total.
        if (tag->name() == "message") ++stanzas;
    }
};

void BM_GlooxParser(benchmark::State& state) {
    const std::string& data = recordedStream();
    std::size_t stanzas = 0;
    std::string chunk;
    for (auto _ : state) {
        GlooxCounter counter;
        gloox::Parser parser(&counter);
        bool failed = false;
        for (std::size_t off = 0; off < data.size() && !failed; off += kRead) {
            // feed takes a non-const string, so each read is copied out of the shared data;
            // reusing one string saves an allocation per read, but the copy is timed.
            chunk.assign(data, off, kRead);
            // feed returns -1 when all went well and otherwise the position of the error, so 0 is
            // a failure too.
            failed = parser.feed(chunk) >= 0;
        }
        if (failed || counter.stanzas != kStanzas) state.SkipWithError("gloox lost stanzas");
        stanzas += counter.stanzas;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stanzas_per_second"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlooxParser)->Unit(benchmark::kMillisecond);

// Serves the recorded stream to a client, after its stream header.
void serveRecordedStream(int fd) {
    char buf[4096];
    // The first read waits for the client's stream header; its content does not matter.
    if (::read(fd, buf, sizeof buf) > 0) bench::writeAll(fd, recordedStream().data(), recordedStream().size());
    // Holds the connection open until the client closes it. Returning earlier could bring a
    // disconnect event while stanzas are still being parsed.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

struct StropheCounter {
    std::size_t stanzas = 0;
    bool connected = false, failed = false;
    static void onConnection(xmpp_conn_t* conn, xmpp_conn_event_t event, int, xmpp_stream_error_t*, void* self) {
        auto* counter = static_cast<StropheCounter*>(self);
        if (event == XMPP_CONN_RAW_CONNECT) {
            // On a raw connection the library leaves opening the stream to the caller. This header
            // is also what the server waits for before it sends.
            xmpp_conn_open_stream_default(conn);
        } else if (event == XMPP_CONN_CONNECT) {
            counter->connected = true;
        } else {
            // Also reached by the ordinary disconnect at the end of an iteration, which the
            // teardown waits for.
            counter->failed = true;
        }
    }
    static int onMessage(xmpp_conn_t*, xmpp_stanza_t*, void* self) {
        ++static_cast<StropheCounter*>(self)->stanzas;
        // Nonzero keeps the handler registered; 0 would remove it after the first message.
        return 1;
    }
};

void BM_LibstropheParser(benchmark::State& state) {
    const std::string& data = recordedStream();
    bench::StropheLoop loop;
    std::size_t stanzas = 0;
    for (auto _ : state) {
        // Server and connection set-up stay out of the figure; the timed part runs from the
        // connect to the last stanza.
        state.PauseTiming();
        bench::LoopbackServer server(&serveRecordedStream);
        StropheCounter counter;
        xmpp_conn_t* conn = xmpp_conn_new(loop.ctx());
        xmpp_conn_set_flags(conn, XMPP_CONN_FLAG_DISABLE_TLS);
        xmpp_conn_set_jid(conn, "bob@tessavo.test");
        xmpp_handler_add(conn, &StropheCounter::onMessage, nullptr, "message", nullptr, &counter);
        state.ResumeTiming();
        const bool ok = xmpp_connect_raw(conn, "127.0.0.1", server.port(), &StropheCounter::onConnection,
                                         &counter) == XMPP_EOK &&
                        loop.runUntil([&] { return counter.stanzas >= kStanzas || counter.failed; }, 120);
        state.PauseTiming();
        // The wait also ends on a failed connection, so the count is checked besides ok.
        if (!ok || counter.stanzas != kStanzas) state.SkipWithError("libstrophe lost stanzas");
        stanzas += counter.stanzas;
        xmpp_disconnect(conn);
        // The disconnect completes only while the loop runs. Its event sets failed, which here
        // means closed, and the connection is released before the counter it points to goes out of
        // scope.
        loop.runUntil([&] { return counter.failed; }, 5);
        xmpp_conn_release(conn);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stanzas_per_second"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibstropheParser)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        // Figures are looked up by benchmark function name, so renaming one means changing the
        // string below. MB is 1,000,000 bytes: the stream of about 30,578,000 bytes prints as
        // 30.6.
        auto mb = [&](const char* name) { return figures.counter(name, "bytes_per_second") / 1e6; };
        std::printf("\n%d chat stanzas, %.1f MB\n", kStanzas, static_cast<double>(recordedStream().size()) / 1e6);
        bench::printTable("stanza parsing of the recorded stream", "MB/s",
                          {{"XMPPParser (ours)", mb("BM_XMPPParser")},
                           {"libxml2 bare SAX (no elements)", mb("BM_LibxmlBareSAX")},
                           {"gloox::Parser", mb("BM_GlooxParser")},
                           {"libstrophe (expat, via loopback)", mb("BM_LibstropheParser")}});
        std::printf("ratio XMPPParser / bare SAX: %.2f\n",
                    bench::ratio(mb("BM_XMPPParser"), mb("BM_LibxmlBareSAX")));
        return true;
    });
}
