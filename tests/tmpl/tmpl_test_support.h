// File: tmpl_test_support.h
//
// Helpers for the template engine's tests: records and lists built in the
// test, a sink that keeps what it is given, and one call that parses,
// analyses and renders a template the way the home page does (and checks
// that the render gives the same with its fast path off).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace tmpl_test {

class TestRecord : public tmpl::Record {
  public:
    TestRecord& set(std::string name, tmpl::Value v) {
        names_.push_back(std::move(name));
        values_.push_back(std::move(v));
        views_.clear();
        for (const std::string& n : names_)
            views_.push_back(n);
        return *this;
    }
    bool field(std::string_view name, tmpl::Value& out) const override {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == name) {
                out = values_[i];
                return true;
            }
        }
        return false;
    }
    std::span<const std::string_view> fieldNames() const override { return views_; }
    // Keeps the fields as a table too; call after the last set().
    TestRecord& keepTable() {
        setTable(views_, values_.data());
        return *this;
    }

  private:
    std::vector<std::string> names_;
    std::vector<tmpl::Value> values_;
    std::vector<std::string_view> views_;
};

class TestList : public tmpl::List {
  public:
    explicit TestList(std::vector<tmpl::Value> items) : items_(std::move(items)) {}
    size_t size() const override { return items_.size(); }
    tmpl::Value at(size_t i) const override { return items_[i]; }

  private:
    std::vector<tmpl::Value> items_;
};

class StringSink : public tmpl::Sink {
  public:
    bool write(std::string_view d) override {
        if (failAfter >= 0 && static_cast<long>(out.size() + d.size()) > failAfter) return false;
        out.append(d);
        ++writes;
        return true;
    }
    bool writeLast(std::string_view d) override {
        ++lastWrites;
        return write(d);
    }
    std::string out;
    long failAfter = -1; // refuse a write that would pass this many bytes
    int writes = 0;
    int lastWrites = 0;
};

enum class Verdict { ParseError, Refused, Rendered, RenderError };

struct Outcome {
    Verdict verdict = Verdict::ParseError;
    std::string out;
    tmpl::ParseStatus parse = tmpl::ParseStatus::Ok;
    tmpl::Refusal refusal = tmpl::Refusal::None;
    tmpl::RenderStatus render = tmpl::RenderStatus::Ok;
};

inline Outcome run(std::string_view source, std::span<const tmpl::Global> globals) {
    Outcome o;
    tmpl::Template t;
    o.parse = tmpl::parse(source, t);
    if (o.parse != tmpl::ParseStatus::Ok) return o;
    o.refusal = tmpl::analyse(t);
    if (o.refusal != tmpl::Refusal::None) {
        o.verdict = Verdict::Refused;
        return o;
    }
    StringSink sink;
    o.render = tmpl::render(t, globals, sink);
    o.out = sink.out;
    // Without the render's fast path, every value read by the evaluator:
    // the same outcome and bytes.
    StringSink exact;
    EXPECT_EQ(tmpl::render(t, globals, exact, tmpl::kMaxRenderSteps, {.fastPaths = false}), o.render) << source;
    EXPECT_EQ(exact.out, sink.out) << source;
    o.verdict = o.render == tmpl::RenderStatus::Ok ? Verdict::Rendered : Verdict::RenderError;
    return o;
}

inline const char* verdictName(Verdict v) {
    switch (v) {
    case Verdict::ParseError:
        return "parse error";
    case Verdict::Refused:
        return "refused";
    case Verdict::Rendered:
        return "rendered";
    case Verdict::RenderError:
        return "render error";
    }
    return "?";
}

} // namespace tmpl_test
