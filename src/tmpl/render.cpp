#include "tmpl/render.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tmpl/escaper.h"

namespace tmpl {
namespace {

// The print path is the render's inner loop: inlined into it in optimised
// builds. Unoptimised builds keep the pieces apart, so that the frame of
// each nesting level stays small there too.
#if defined(__OPTIMIZE__)
#define TMPL_HOT_INLINE [[gnu::always_inline]] inline
#else
#define TMPL_HOT_INLINE
#endif

// Bytes gathered before they are handed to the sink: each write may cost
// the sink a system call, so a typical page goes out in one piece.
constexpr size_t kFlushAt = 64 * 1024;
// Values are HTML-escaped straight into the buffer in slices of this many
// bytes, so a huge value never needs room for its whole escaped form at once.
constexpr size_t kEscapeSlice = 4096;

// The render's output: raw memory, so that appending a small piece costs
// a copy and a pointer bump. Not zeroed when allocated.
class OutBuffer {
  public:
    static constexpr size_t kInitialSize = 48 * 1024;
    // Starts below 64 KiB: freeing a larger block makes the allocator
    // consolidate its free lists, a cost paid on every page.
    OutBuffer() : data_(new char[kInitialSize]), cap_(kInitialSize) {}
    size_t size() const { return len_; }
    std::string_view view() const { return {data_.get(), len_}; }
    void clear() { len_ = 0; }
    // Room for `n` more bytes at the returned address; commit() what was written.
    char* reserve(size_t n) {
        if (cap_ - len_ < n) grow(n);
        return data_.get() + len_;
    }
    void commit(char* end) { len_ = static_cast<size_t>(end - data_.get()); }
    void append(const char* s, size_t n) {
        char* p = reserve(n);
        std::memcpy(p, s, n);
        len_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }

  private:
    void grow(size_t n) {
        size_t cap = std::max(cap_ * 2, len_ + n);
        std::unique_ptr<char[]> d(new char[cap]);
        std::memcpy(d.get(), data_.get(), len_);
        data_ = std::move(d);
        cap_ = cap;
    }

    std::unique_ptr<char[]> data_;
    size_t len_ = 0;
    size_t cap_;
};

enum class Fast : uint8_t { None, Item, ItemField, ItemFieldDefault, Loop };

// The template's nodes as the render walks them. A text node directly
// followed by a print whose output continues it becomes one step, so the
// common "literal text, then a value" costs one visit.
struct Step {
    Node::Kind kind = Node::Kind::Text;
    uint8_t nodes = 1;           // template nodes this step stands for (1 or 2)
    uint32_t next = 0;           // the step after this one's subtree
    uint32_t textOffset = 0;     // literal output written first: Text its text,
    uint32_t textLength = 0;     // Print the text before the value
    uint32_t textNodeLength = 0; // of that, what a merged text node wrote
    uint32_t expr = 0;           // Print, For: the expression
    uint32_t first = 0;          // If: first branch; For: first step of the else body
    uint32_t count = 0;          // If: number of branches
    const Escaping* escaping = nullptr; // Print
};

// How an expression is evaluated. The shapes most expressions of a page
// take skip the general stack machine: `x`, `x.F`, `x.F | default(c)` for
// a loop variable x, and `loop.*`. Each gives exactly what the program
// would.
struct Shortcut {
    Fast fast = Fast::None;
    LoopField loopField = LoopField::Index;
    uint32_t depth = 0;    // the loop whose item or state is read
    std::string_view name; // ItemField*: the field
    Value fallback;        // ItemFieldDefault: the default
    // Where the field sits in records that keep a field table, once known.
    const std::string_view* tableNames = nullptr;
    uint32_t tableSlot = 0;
};

// An if's branch over steps: its condition (kNoExpr for else) and its body
// [begin, end).
struct StepBranch {
    uint32_t cond = kNoExpr;
    uint32_t begin = 0;
    uint32_t end = 0;
};

Shortcut shortcutFor(const Program& p, uint32_t expr) {
    Shortcut s;
    auto [begin, end] = p.exprs[expr];
    const Instr* c = p.code.data() + begin;
    const uint32_t n = end - begin;
    if (n == 1 && c[0].op == Op::LoadLoop) {
        s.fast = Fast::Loop;
        s.depth = c[0].a;
        s.loopField = static_cast<LoopField>(c[0].b);
        return s;
    }
    if (n == 0 || c[0].op != Op::LoadLocal) return s;
    s.depth = c[0].a;
    if (n == 1) {
        s.fast = Fast::Item;
    } else if (c[1].op == Op::GetField && n == 2) {
        s.fast = Fast::ItemField;
        s.name = p.names[c[1].a];
    } else if (c[1].op == Op::GetField && n == 4 && c[2].op == Op::PushConst && c[3].op == Op::Filter &&
               static_cast<FilterKind>(c[3].b) == FilterKind::Default) {
        s.fast = Fast::ItemFieldDefault;
        s.name = p.names[c[1].a];
        s.fallback = p.consts[c[2].a];
    }
    return s;
}

class Renderer {
  public:
    Renderer(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps)
        : t_(t), text_(t.outputText().data()), eval_(t.program(), globals), sink_(sink), stepsLeft_(maxSteps) {
        const size_t exprs = t.program().exprs.size();
        shortcuts_.reserve(exprs);
        for (uint32_t e = 0; e < exprs; ++e)
            shortcuts_.push_back(shortcutFor(t.program(), e));
        steps_.reserve(t.nodes().size());
        branches_.reserve(t.branches().size());
        frames_.reserve(8);
        compile(0, static_cast<uint32_t>(t.nodes().size()));
    }

    RenderStatus run() {
        RenderStatus s = range(0, static_cast<uint32_t>(steps_.size()));
        // What was produced before a failure is still written.
        if (out_.size() != 0 && !sink_.writeLast(out_.view()) && s == RenderStatus::Ok) s = RenderStatus::WriteFailed;
        return s;
    }

  private:
    // Appends the steps for nodes [begin, end), one body. Recursion follows
    // block nesting, which the parser bounds.
    void compile(uint32_t begin, uint32_t end) {
        const std::vector<Node>& nodes = t_.nodes();
        for (uint32_t i = begin; i < end; i = nodes[i].end) {
            const uint32_t at = static_cast<uint32_t>(steps_.size());
            steps_.emplace_back();
            const Node& n = nodes[i];
            switch (n.kind) {
            case Node::Kind::Text: {
                Step& s = steps_[at];
                s.textOffset = n.outOffset;
                s.textLength = n.outLength;
                s.textNodeLength = n.outLength;
                const uint32_t j = n.end;
                if (j < end && nodes[j].kind == Node::Kind::Print && n.outOffset + n.outLength == nodes[j].outOffset) {
                    i = j; // the print is this step's too
                    s.kind = Node::Kind::Print;
                    s.nodes = 2;
                    s.textLength += nodes[j].outLength;
                    s.expr = nodes[j].expr;
                    s.escaping = &nodes[j].escaping;
                }
                break;
            }
            case Node::Kind::Print: {
                Step& s = steps_[at];
                s.kind = Node::Kind::Print;
                s.textOffset = n.outOffset;
                s.textLength = n.outLength;
                s.expr = n.expr;
                s.escaping = &n.escaping;
                break;
            }
            case Node::Kind::If: {
                steps_[at].kind = Node::Kind::If;
                const uint32_t first = static_cast<uint32_t>(branches_.size());
                steps_[at].first = first;
                steps_[at].count = n.count;
                for (uint32_t b = n.first; b < n.first + n.count; ++b) {
                    branches_.push_back(StepBranch{t_.branches()[b].cond, 0, 0});
                }
                for (uint32_t b = 0; b < n.count; ++b) {
                    const Branch& br = t_.branches()[n.first + b];
                    branches_[first + b].begin = static_cast<uint32_t>(steps_.size());
                    compile(br.begin, br.end);
                    branches_[first + b].end = static_cast<uint32_t>(steps_.size());
                }
                break;
            }
            case Node::Kind::For: {
                steps_[at].kind = Node::Kind::For;
                steps_[at].expr = n.expr;
                compile(i + 1, n.first);
                steps_[at].first = static_cast<uint32_t>(steps_.size());
                compile(n.first, n.end);
                break;
            }
            }
            steps_[at].next = static_cast<uint32_t>(steps_.size());
        }
    }

    // The field `s.name` of the item of loop frame `f`.
    TMPL_HOT_INLINE static RenderStatus field(Shortcut& s, const LoopFrame& f, Value& out) {
        if (f.tableNames == s.tableNames && s.tableNames != nullptr) {
            out = f.tableValues[s.tableSlot];
            return RenderStatus::Ok;
        }
        const Record* r = f.item.recordValue();
        if (!r) return RenderStatus::TypeMismatch;
        if (!r->field(s.name, out)) return RenderStatus::MissingField;
        // Remember where the field sits for the next record of this kind.
        if (const std::string_view* names = r->tableNames()) {
            for (uint32_t k = 0; k < r->tableSize(); ++k) {
                if (names[k] == s.name) {
                    s.tableNames = names;
                    s.tableSlot = k;
                    break;
                }
            }
        }
        return RenderStatus::Ok;
    }

    TMPL_HOT_INLINE RenderStatus eval(uint32_t expr, Value& out) {
        Shortcut& s = shortcuts_[expr];
        switch (s.fast) {
        case Fast::None:
            break;
        case Fast::Item:
            out = frames_[s.depth].item;
            return RenderStatus::Ok;
        case Fast::ItemField:
            return field(s, frames_[s.depth], out);
        case Fast::ItemFieldDefault: {
            RenderStatus st = field(s, frames_[s.depth], out);
            if (st == RenderStatus::Ok && !out.truthy()) out = s.fallback;
            return st;
        }
        case Fast::Loop: {
            const LoopFrame& f = frames_[s.depth];
            switch (s.loopField) {
            case LoopField::Index:
                out = Value::integer(static_cast<int64_t>(f.index + 1));
                break;
            case LoopField::Index0:
                out = Value::integer(static_cast<int64_t>(f.index));
                break;
            case LoopField::First:
                out = Value::boolean(f.index == 0);
                break;
            case LoopField::Last:
                out = Value::boolean(f.index + 1 == f.length);
                break;
            case LoopField::Length:
                out = Value::integer(static_cast<int64_t>(f.length));
                break;
            }
            return RenderStatus::Ok;
        }
        }
        return eval_.eval(expr, frames_, out);
    }

    bool flushIfFull() {
        if (out_.size() < kFlushAt) return true;
        bool ok = sink_.write(out_.view());
        out_.clear();
        return ok;
    }

    // Writes `v` escaped as `esc` says.
    RenderStatus print(const Value& v, const Escaping& esc) {
        if (esc.inner == Escaping::Inner::Text && esc.outer == Escaping::Outer::Html) {
            if (v.kind() == Value::Kind::String) {
                std::string_view s = v.str();
                while (s.size() > kEscapeSlice) {
                    out_.commit(escapeHtmlTo(s.substr(0, kEscapeSlice), out_.reserve(kEscapeSlice * kHtmlMaxGrowth + kHtmlSlack)));
                    s.remove_prefix(kEscapeSlice);
                    if (!flushIfFull()) return RenderStatus::WriteFailed;
                }
                out_.commit(escapeHtmlTo(s, out_.reserve(s.size() * kHtmlMaxGrowth + kHtmlSlack)));
                return RenderStatus::Ok;
            }
            if (v.kind() == Value::Kind::Integer) {
                char* p = out_.reserve(24);
                out_.commit(std::to_chars(p, p + 24, v.integerValue()).ptr);
                return RenderStatus::Ok;
            }
        }
        if (esc.inner == Escaping::Inner::Url && esc.urlPart == Escaping::UrlPart::Start &&
            esc.urlWrap == Escaping::UrlWrap::None && esc.outer == Escaping::Outer::Html && v.isString() &&
            urlStartKeptAsIs(v.str())) {
            std::string_view s = v.str();
            out_.commit(escapeHtmlTo(s, out_.reserve(s.size() * kHtmlMaxGrowth + kHtmlSlack)));
            return RenderStatus::Ok;
        }
        scratch_.clear();
        bool ok = escapeValue(v, esc, scratch_);
        // Part of a value that failed is written too, as far as it went.
        out_.append(scratch_);
        return ok ? RenderStatus::Ok : RenderStatus::TypeMismatch;
    }

    // Renders steps [begin, end); recursion follows block nesting, which the
    // parser bounds. Every template node visited counts against the bound.
    RenderStatus range(uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end;) {
            Step& n = steps_[i];
            if (stepsLeft_ < n.nodes) {
                // A step of two nodes has room for its text node only.
                if (stepsLeft_ != 0) out_.append(text_ + n.textOffset, n.textNodeLength);
                stepsLeft_ = 0;
                return RenderStatus::TooLong;
            }
            stepsLeft_ -= n.nodes;
            out_.append(text_ + n.textOffset, n.textLength);
            switch (n.kind) {
            case Node::Kind::Text:
                break;
            case Node::Kind::Print: {
                Value v;
                RenderStatus s = eval(n.expr, v);
                if (s == RenderStatus::Ok) s = print(v, *n.escaping);
                if (s != RenderStatus::Ok) return s;
                break;
            }
            case Node::Kind::If: {
                for (uint32_t b = n.first; b < n.first + n.count; ++b) {
                    const StepBranch& br = branches_[b];
                    bool take = br.cond == kNoExpr;
                    if (!take) {
                        Value c;
                        RenderStatus s = eval(br.cond, c);
                        if (s != RenderStatus::Ok) return s;
                        take = c.truthy();
                    }
                    if (take) {
                        RenderStatus s = range(br.begin, br.end);
                        if (s != RenderStatus::Ok) return s;
                        break;
                    }
                }
                break;
            }
            case Node::Kind::For: {
                Value list;
                RenderStatus s = eval(n.expr, list);
                if (s != RenderStatus::Ok) return s;
                if (list.kind() != Value::Kind::List && list.kind() != Value::Kind::AbsentList) {
                    return RenderStatus::TypeMismatch;
                }
                size_t count = list.listSize();
                if (count == 0) {
                    s = range(n.first, n.next);
                    if (s != RenderStatus::Ok) return s;
                    break;
                }
                const List* items = list.listValue();
                frames_.push_back(LoopFrame{items, 0, count, Value()});
                for (size_t k = 0; k < count; ++k) {
                    if (stepsLeft_ == 0) return RenderStatus::TooLong;
                    --stepsLeft_;
                    LoopFrame& f = frames_.back();
                    f.index = k;
                    // Built in place: Value is trivially copyable, and a copy
                    // through a temporary costs a stalled load per item.
                    ::new (static_cast<void*>(&f.item)) Value(items->at(k));
                    const Record* r = f.item.recordValue();
                    f.tableNames = r ? r->tableNames() : nullptr;
                    f.tableValues = r ? r->tableValues() : nullptr;
                    s = range(i + 1, n.first);
                    if (s != RenderStatus::Ok) return s;
                }
                frames_.pop_back();
                break;
            }
            }
            if (!flushIfFull()) return RenderStatus::WriteFailed;
            i = n.next;
        }
        return RenderStatus::Ok;
    }

    const Template& t_;
    const char* text_; // the template's output text
    Evaluator eval_;
    Sink& sink_;
    OutBuffer out_;
    std::string scratch_; // values escaped by escapeValue
    std::vector<LoopFrame> frames_;
    std::vector<Step> steps_;
    std::vector<StepBranch> branches_;
    std::vector<Shortcut> shortcuts_; // one per expression
    size_t stepsLeft_;
};

} // namespace

RenderStatus render(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps) {
    if (!t.analysed()) return RenderStatus::NotAnalysed;
    Renderer r(t, globals, sink, maxSteps);
    return r.run();
}

} // namespace tmpl
