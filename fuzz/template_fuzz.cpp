// libFuzzer driver for the template parser, the escaping analysis and the
// renderer: a random template rendered with random data. Invariants: when
// a template is accepted and renders completely, its output read again as
// plain literal text (no template tags) ends in element text with nothing
// pending (no value and no rewriting left the page inside a tag, attribute,
// comment, script or style), and that output is a fixed point of the
// analysis's rewriting. Records that keep a field table render exactly as
// records read only by name. The analysis without its fast paths gives the
// same verdict and output, and the render without its fast path writes the
// same bytes in the same pieces. Parsing and analysing with a trace (the
// template checker's) give the verdicts and offsets they give without one,
// and every place a diagnostic names lies inside the source.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/analysis.h"
#include "tmpl/diagnostics.h"
#include "tmpl/render.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace {

// The traced parse and analysis agree with the plain ones, and the
// checker's diagnostics point inside the source.
void checkTracing(std::string_view source) {
    tmpl::Template plain, traced;
    tmpl::ParseTrace parseTrace;
    size_t plainAt = 0, tracedAt = 0;
    const tmpl::ParseStatus status = tmpl::parse(source, plain, &plainAt);
    if (tmpl::parse(source, traced, &tracedAt, &parseTrace) != status || tracedAt != plainAt) std::abort();
    tmpl::AnalysisTrace analysisTrace;
    if (status == tmpl::ParseStatus::Ok && tmpl::analyse(traced, {}, &analysisTrace) != tmpl::analyse(plain)) std::abort();
    for (const tmpl::Diagnostic& d : tmpl::checkTemplate(source, {{"artists"}, {"ID", "Name", "Members"}})) {
        if (d.offset > source.size()) std::abort();
        for (const tmpl::Note& n : d.notes) {
            if (n.offset > source.size()) std::abort();
        }
    }
}

const char* const kPayloads[] = {
    "",
    "x",
    "<script>alert(1)</script>",
    "\"'><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    " \x01java\tscript:x",
    "</style></title></textarea></script>",
    "--><!--",
    "*/ /* // \n \r \xE2\x80\xA8",
    "`${x}`\\",
    "/a.png 1x, /b,c.png 2x",
    "&amp;&#x3c;&lt",
    "expression(alert(1))",
    "1 2=3",
};

class Rec : public tmpl::Record {
  public:
    bool field(std::string_view name, tmpl::Value& out) const override {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) {
                out = values_[i];
                return true;
            }
        }
        return false;
    }
    std::span<const std::string_view> fieldNames() const override { return names_; }
    void keepTable() { setTable(names_, values_.data()); }
    std::vector<std::string_view> names_;
    std::vector<tmpl::Value> values_;
};

class Sink : public tmpl::Sink {
  public:
    bool write(std::string_view d) override {
        if (out.size() + d.size() > (1u << 20)) return false;
        out.append(d);
        pieces.push_back(d.size());
        return true;
    }
    std::string out;
    std::vector<size_t> pieces; // the size of each write
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    std::string source = fdp.ConsumeRandomLengthString(size);

    // Data: strings from the input or from the payload table.
    std::vector<std::string> strings;
    for (int i = 0; i < 6; ++i) {
        if (fdp.ConsumeBool()) {
            strings.push_back(fdp.ConsumeRandomLengthString(48));
        } else {
            strings.push_back(kPayloads[fdp.ConsumeIntegralInRange<size_t>(0, std::size(kPayloads) - 1)]);
        }
    }
    tmpl::StringList members(std::span<const std::string>(strings.data(), fdp.ConsumeIntegralInRange<size_t>(0, 3)));
    std::vector<Rec> recs(fdp.ConsumeIntegralInRange<size_t>(0, 3));
    for (size_t i = 0; i < recs.size(); ++i) {
        Rec& r = recs[i];
        r.names_ = {"ID", "Name", "Image", "Members", "CreationDate"};
        r.values_ = {tmpl::Value::integer(fdp.ConsumeIntegral<int64_t>()), tmpl::Value::string(strings[i]),
                     tmpl::Value::string(strings[i + 1]),
                     fdp.ConsumeBool() ? tmpl::Value::list(&members) : tmpl::Value::absentList(),
                     tmpl::Value::integer(fdp.ConsumeIntegralInRange<int64_t>(-1, 2100))};
    }
    tmpl::RecordSpanList<Rec> artists(recs);
    const tmpl::Global globals[] = {
        {"artists", tmpl::Value::list(&artists)},
        {"v", tmpl::Value::string(strings[5])},
        {"n", tmpl::Value::integer(fdp.ConsumeIntegral<int64_t>())},
        {"l", tmpl::Value::list(&members)},
    };

    checkTracing(source);
    tmpl::Template t;
    if (tmpl::parse(source, t) != tmpl::ParseStatus::Ok) return 0;
    const tmpl::Refusal refusal = tmpl::analyse(t);
    // The analysis's fast paths change nothing: the exact scanner alone
    // gives the same verdict and the same bytes.
    tmpl::Template exactAnalysis;
    tmpl::parse(source, exactAnalysis);
    if (tmpl::analyse(exactAnalysis, {.fastPaths = false}) != refusal) std::abort();
    if (refusal != tmpl::Refusal::None) return 0;
    Sink sink;
    const tmpl::RenderStatus status = tmpl::render(t, globals, sink, 100000);
    Sink exactAnalysisSink;
    if (tmpl::render(exactAnalysis, globals, exactAnalysisSink, 100000) != status || exactAnalysisSink.out != sink.out) {
        std::abort();
    }
    // The same records, now some of them with a field table: nothing changes.
    const uint8_t tables = fdp.ConsumeIntegral<uint8_t>();
    for (size_t i = 0; i < recs.size(); ++i) {
        if (tables & (1u << i)) recs[i].keepTable();
    }
    Sink withTables;
    if (tmpl::render(t, globals, withTables, 100000) != status || withTables.out != sink.out || withTables.pieces != sink.pieces) {
        std::abort();
    }
    // The render's fast path changes nothing: every value read by the
    // evaluator gives the same bytes, in the same pieces.
    Sink exactRender;
    if (tmpl::render(t, globals, exactRender, 100000, {.fastPaths = false}) != status || exactRender.out != sink.out ||
        exactRender.pieces != sink.pieces) {
        std::abort();
    }
    if (status != tmpl::RenderStatus::Ok) return 0;
    if (!tmpl::endsInText(sink.out)) std::abort();

    // The rewriting of literal text is done once for all: the page, taken
    // as a template with no tags, is accepted and comes out unchanged.
    const std::string& page = sink.out;
    if (page.find("{{") != std::string::npos || page.find("{%") != std::string::npos || page.find("{#") != std::string::npos) {
        return 0;
    }
    tmpl::Template again;
    if (tmpl::parse(page, again) != tmpl::ParseStatus::Ok || tmpl::analyse(again) != tmpl::Refusal::None) std::abort();
    Sink second;
    if (tmpl::render(again, {}, second) != tmpl::RenderStatus::Ok || second.out != page) std::abort();
    return 0;
}
