#include "tmpl/render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/reusable_storage.h"
#include "tmpl/escaper.h"

namespace tmpl {
namespace {

// Output gathered before it is handed to the sink: each write may cost the
// sink a system call, so a typical page goes out in one piece.
constexpr size_t kFlushAt = 64 * 1024;
// Room the output starts with: a typical page never grows it.
constexpr size_t kInitialOutput = 48 * 1024;
// A string value printed as element text or a quoted attribute value is
// escaped in slices of this many bytes, with a full output handed on
// between them, so a huge value never needs room for its whole escaped form.
constexpr size_t kEscapeSlice = 4096;
// Room for any int64_t in decimal, sign included.
constexpr size_t kMaxIntegerDigits = 20;

// The render's output not yet handed to the sink. Raw memory, not zeroed:
// appending costs a copy and a pointer move. The memory is the thread's
// kept block when it has one (support/reusable_storage.h), given back after.
class Output {
  public:
    explicit Output(size_t capacity) : block_(support::ReusableArrays<char, Output>::take(capacity)) {
        end_ = block_.data.get();
        limit_ = end_ + block_.size;
    }
    ~Output() { support::ReusableArrays<char, Output>::give(std::move(block_)); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    size_t size() const { return static_cast<size_t>(end_ - block_.data.get()); }
    bool empty() const { return end_ == block_.data.get(); }
    std::string_view view() const { return std::string_view(block_.data.get(), size()); }
    void clear() { end_ = block_.data.get(); }
    void append(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        end_ += s.size();
    }
    // Where `n` more bytes may be written; setEnd() then says where the
    // bytes written there end.
    char* room(size_t n) { return static_cast<size_t>(limit_ - end_) >= n ? end_ : grow(n); }
    void setEnd(char* end) { end_ = end; }

  private:
    char* grow(size_t n) {
        const size_t used = size();
        const size_t capacity = std::max(block_.size * 2, used + n);
        support::ReusableArray<char> bigger{std::unique_ptr<char[]>(new char[capacity]), capacity};
        std::memcpy(bigger.data.get(), block_.data.get(), used);
        block_ = std::move(bigger);
        end_ = block_.data.get() + used;
        limit_ = block_.data.get() + capacity;
        return end_;
    }

    support::ReusableArray<char> block_;
    char* end_;   // end of the bytes written
    char* limit_; // end of block_
};

// The render: walks the template's nodes in order, one call per block body
// (blocks nest at most kMaxNesting deep, which bounds the recursion). A
// value is found by Evaluator::quickValue when the options allow and it
// can, else by the evaluator; in element text or a quoted attribute value,
// an integer, and a string the inner escaper keeps as it is (innerKeepsAsIs),
// are escaped straight into the output; any other value through escapeValue.
// Each node visited and each turn of a loop costs one of `nodesLeft_`.
class Renderer {
  public:
    Renderer(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxNodes, RenderOptions options)
        : t_(t), nodes_(t.nodes().data()), text_(t.outputText().data()), eval_(t.program(), globals), sink_(sink),
          out_(kInitialOutput), escaped_(support::ReusableStorage<std::string, Renderer>::take()),
          frames_(support::ReusableStorage<std::vector<LoopFrame>, Renderer>::take()), nodesLeft_(maxNodes), options_(options) {}
    ~Renderer() {
        support::ReusableStorage<std::string, Renderer>::give(escaped_);
        support::ReusableStorage<std::vector<LoopFrame>, Renderer>::give(frames_);
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    RenderStatus run() {
        RenderStatus s = body(0, static_cast<uint32_t>(t_.nodes().size()));
        // What was produced before a failure is still written.
        if (!out_.empty() && !sink_.writeLast(out_.view()) && s == RenderStatus::Ok) s = RenderStatus::WriteFailed;
        return s;
    }

  private:
    // Renders nodes [begin, end), one body.
    RenderStatus body(uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; i = nodes_[i].end) {
            if (nodesLeft_ == 0) return RenderStatus::TooLong;
            --nodesLeft_;
            const Node& n = nodes_[i];
            RenderStatus s = RenderStatus::Ok;
            switch (n.kind) {
            case Node::Kind::Text:
                s = textNode(i, end);
                break;
            case Node::Kind::Print:
                out_.append(text(n));
                s = printValue(n);
                break;
            case Node::Kind::If:
                s = ifBlock(n);
                break;
            case Node::Kind::For:
                s = forBlock(n, i);
                break;
            }
            if (s != RenderStatus::Ok) return s;
            // Every node that completes, a block's included, is followed by
            // the check that hands a full output to the sink.
            if (!flushIfFull()) return RenderStatus::WriteFailed;
        }
        return RenderStatus::Ok;
    }

    // Text node `i`. A print right after it whose literal text continues
    // this text's output goes with it: both texts are appended as one
    // piece, and the check for a full output comes after the value. `i`
    // is then the print.
    RenderStatus textNode(uint32_t& i, uint32_t end) {
        const Node& n = nodes_[i];
        if (n.end >= end || nodes_[n.end].kind != Node::Kind::Print || n.outOffset + n.outLength != nodes_[n.end].outOffset) {
            out_.append(text(n));
            return RenderStatus::Ok;
        }
        const Node& next = nodes_[n.end];
        if (nodesLeft_ == 0) {
            out_.append(text(n));
            return RenderStatus::TooLong;
        }
        --nodesLeft_;
        i = n.end;
        out_.append(std::string_view(text_ + n.outOffset, n.outLength + next.outLength));
        return printValue(next);
    }

    // The value of print node `n`, escaped as the analysis decided. A value
    // that fails part-way is written as far as it went.
    [[gnu::always_inline]] RenderStatus printValue(const Node& n) {
        Value v;
        RenderStatus s = evaluate(n.expr, v);
        if (s != RenderStatus::Ok) return s;
        const Escaping& esc = n.escaping;
        if (esc.outer == Escaping::Outer::Html) {
            // Element text and quoted attribute values: a string the inner
            // escaper keeps goes through the HTML escaper alone. An integer
            // in text prints as digits and a sign, which it keeps.
            if (v.isString() && innerKeepsAsIs(esc, v.str())) return writeHtml(v.str());
            if (esc.inner == Escaping::Inner::Text && v.kind() == Value::Kind::Integer) {
                char* p = out_.room(kMaxIntegerDigits);
                out_.setEnd(std::to_chars(p, p + kMaxIntegerDigits, v.integerValue()).ptr);
                return RenderStatus::Ok;
            }
        }
        escaped_.clear();
        const bool ok = escapeValue(v, esc, escaped_);
        out_.append(escaped_);
        return ok ? RenderStatus::Ok : RenderStatus::TypeMismatch;
    }

    // `s` escaped as element text (escapeHtml) straight into the output, in
    // slices of kEscapeSlice bytes with a full output handed on between them.
    RenderStatus writeHtml(std::string_view s) {
        while (s.size() > kEscapeSlice) {
            writeHtmlSlice(s.substr(0, kEscapeSlice));
            s.remove_prefix(kEscapeSlice);
            if (!flushIfFull()) return RenderStatus::WriteFailed;
        }
        writeHtmlSlice(s);
        return RenderStatus::Ok;
    }

    RenderStatus evaluate(uint32_t expr, Value& out) {
        if (options_.fastPaths && eval_.quickValue(expr, frames_, out)) return RenderStatus::Ok;
        return eval_.eval(expr, frames_, out);
    }

    void writeHtmlSlice(std::string_view s) { out_.setEnd(escapeHtmlTo(s, out_.room(s.size() * kHtmlMaxGrowth + kHtmlSlack))); }

    // The first branch whose condition holds (else has none), if any.
    RenderStatus ifBlock(const Node& n) {
        for (uint32_t b = n.first; b < n.first + n.count; ++b) {
            const Branch& br = t_.branches()[b];
            if (br.cond != kNoExpr) {
                Value v;
                RenderStatus s = evaluate(br.cond, v);
                if (s != RenderStatus::Ok) return s;
                if (!v.truthy()) continue;
            }
            return body(br.begin, br.end);
        }
        return RenderStatus::Ok;
    }

    // The loop body, node `at` + 1 up to n.first, once per item; the else
    // body, n.first up to n.end, for an empty or absent list.
    RenderStatus forBlock(const Node& n, uint32_t at) {
        Value list;
        RenderStatus s = evaluate(n.expr, list);
        if (s != RenderStatus::Ok) return s;
        if (list.kind() != Value::Kind::List && list.kind() != Value::Kind::AbsentList) return RenderStatus::TypeMismatch;
        const size_t count = list.listSize();
        if (count == 0) return body(n.first, n.end);
        frames_.push_back(LoopFrame{list.listValue(), 0, count, Value()});
        for (size_t k = 0; k < count; ++k) {
            if (nodesLeft_ == 0) return RenderStatus::TooLong;
            --nodesLeft_;
            LoopFrame& f = frames_.back();
            f.index = k;
            f.item = f.list->at(k);
            s = body(at + 1, n.first);
            if (s != RenderStatus::Ok) return s;
        }
        frames_.pop_back();
        return RenderStatus::Ok;
    }

    // The literal text a node writes (before the value, for a print).
    std::string_view text(const Node& n) const { return std::string_view(text_ + n.outOffset, n.outLength); }

    // Once the output has reached kFlushAt, hands it to the sink and starts
    // it again. False when the sink refused it.
    bool flushIfFull() {
        if (out_.size() < kFlushAt) return true;
        const bool ok = sink_.write(out_.view());
        out_.clear();
        return ok;
    }

    const Template& t_;
    const Node* const nodes_;
    const char* const text_; // the template's output text, which Node::outOffset indexes
    Evaluator eval_;
    Sink& sink_;
    Output out_;
    // Both start in the storage the thread kept, and go back there after.
    std::string escaped_;           // a value escaped by escapeValue
    std::vector<LoopFrame> frames_; // the running loops, outermost first
    size_t nodesLeft_;
    RenderOptions options_;
};

} // namespace

RenderStatus render(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps, RenderOptions options) {
    if (!t.analysed()) return RenderStatus::NotAnalysed;
    Renderer r(t, globals, sink, maxSteps, options);
    return r.run();
}

} // namespace tmpl
