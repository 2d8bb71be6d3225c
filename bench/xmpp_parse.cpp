// The stream parser on a recorded stream of 100k chat message stanzas (stream header, then
// the stanzas as a server sends them), fed in 16 KiB reads, against libxml2's bare SAX2
// push parse of the same bytes in the same reads (empty callbacks, no elements built).
// Prints MB/s and stanzas/s of each and the ratio parser / bare SAX.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include <libxml/parser.h>

#include "xmpp/XMPPParser.h"

namespace {

constexpr int kStanzas = 100000;
constexpr std::size_t kRead = 16 * 1024;

const std::string& recordedStream() {
    static const std::string data = [] {
        std::string s =
            "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
            "xmlns:stream='http://etherx.jabber.org/streams' id='bench' from='tessavo.test' version='1.0'>";
        for (int i = 0; i < kStanzas; ++i) {
            const std::string n = std::to_string(i);
            s += "<message xmlns='jabber:client' from='alice@tessavo.test/phone' to='bob@tessavo.test' "
                 "type='chat' id='17000000" + n + "'><body>{\"from\":\"alice\",\"to\":\"bob\",\"bodies\":"
                 "[{\"type\":\"txt\",\"msg\":\"message number " + n + " &amp; some text\"}],\"ext\":{}}"
                 "</body><delay xmlns='urn:xmpp:delay' stamp='2024-01-01T00:00:00Z'/></message>";
        }
        return s;
    }();
    return data;
}

struct Counter : XMPPParserDelegate {
    std::size_t stanzas = 0;
    bool failed = false;
    void xmppParserDidReadElement(XMPPParser&, const XMPPElementPtr&) override { ++stanzas; }
    void xmppParserDidFail(XMPPParser&, const XMPPErrorPtr&) override { failed = true; }
};

void BM_XMPPParser(benchmark::State& state) {
    const std::string& data = recordedStream();
    std::size_t stanzas = 0;
    for (auto _ : state) {
        Counter counter;
        XMPPParser parser(&counter);
        for (std::size_t off = 0; off < data.size(); off += kRead) {
            parser.parseData(std::string_view(data).substr(off, kRead));
        }
        if (counter.failed || counter.stanzas != kStanzas) state.SkipWithError("parser lost stanzas");
        stanzas += counter.stanzas;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["stanzas_per_second"] = benchmark::Counter(static_cast<double>(stanzas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XMPPParser)->Unit(benchmark::kMillisecond);

struct BareSAX {
    std::size_t depth = 0;
    std::size_t stanzas = 0;
    static void start(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                      const xmlChar**) {
        auto* self = static_cast<BareSAX*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        ++self->depth;
    }
    static void end(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
        auto* self = static_cast<BareSAX*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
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
        std::memset(&sax, 0, sizeof(sax));
        sax.initialized = XML_SAX2_MAGIC;
        sax.startElementNs = &BareSAX::start;
        sax.endElementNs = &BareSAX::end;
        sax.characters = &BareSAX::characters;
        xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
        ctxt->_private = &counter;
        xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
        for (std::size_t off = 0; off < data.size(); off += kRead) {
            const std::size_t n = std::min(kRead, data.size() - off);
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

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto bytes = run.counters.find("bytes_per_second");
            auto stanzas = run.counters.find("stanzas_per_second");
            if (bytes != run.counters.end()) mbPerSecond[run.benchmark_name()] = bytes->second.value / 1e6;
            if (stanzas != run.counters.end()) stanzasPerSecond[run.benchmark_name()] = stanzas->second.value;
        }
    }
    std::map<std::string, double> mbPerSecond;
    std::map<std::string, double> stanzasPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double ours = reporter.mbPerSecond["BM_XMPPParser"];
    const double bare = reporter.mbPerSecond["BM_LibxmlBareSAX"];
    std::printf("\n%d chat stanzas, %.1f MB\n", kStanzas, static_cast<double>(recordedStream().size()) / 1e6);
    std::printf("%-18s %10s %14s\n", "", "MB/s", "stanzas/s");
    std::printf("%-18s %10.1f %14.0f\n", "XMPPParser", ours, reporter.stanzasPerSecond["BM_XMPPParser"]);
    std::printf("%-18s %10.1f %14.0f\n", "libxml2 bare SAX", bare, reporter.stanzasPerSecond["BM_LibxmlBareSAX"]);
    std::printf("ratio XMPPParser / bare SAX: %.2f\n", bare > 0 ? ours / bare : 0.0);
    return 0;
}
