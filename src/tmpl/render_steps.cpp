// The page render's fast path: the template's nodes compiled, once per
// render, into a flat list of steps (a text node and the print that
// continues it as one step, blocks as jumps) walked by one loop, with the
// commonest forms of a value read without the evaluator. It must write
// exactly what the node walker of render.cpp writes, piece for piece; the
// template fuzzer renders every input both ways.
#include "tmpl/render_steps.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/escaper.h"
#include "support/reusable_storage.h"

namespace tmpl {
namespace {

// Bytes gathered before they are handed to the sink: each write may cost
// the sink a system call, so a typical page goes out in one piece.
constexpr size_t kFlushAt = 64 * 1024;
// Values are HTML-escaped straight into the buffer in slices of this many
// bytes, so a huge value never needs room for its whole escaped form at once.
constexpr size_t kEscapeSlice = 4096;

// How a step finds the value it prints. The shapes most expressions of a
// page take skip the general stack machine: `x`, `x.F`, `x.F | default(c)`,
// `x.F | length` for a loop variable x, and `loop.*`. Each gives exactly
// what the program would.
enum class Fast : uint8_t { ItemField, ItemFieldDefault, ItemFieldLength, Item, Loop, None };

// What a shortcut's field table starts as: no record's table, not even the
// null one of records that keep none.
const std::string_view kNoTableYet[1];

// An expression's shape, and what the quick forms need.
struct Shortcut {
    Fast fast = Fast::None;
    LoopField loopField = LoopField::Index;
    uint32_t depth = 0;           // the loop whose item or state is read
    std::string_view name;        // ItemField*: the field
    const Value* fallback = nullptr; // ItemFieldDefault: the default
    // Where the field sits in records that keep a field table, once known.
    const std::string_view* tableNames = kNoTableYet;
    uint32_t tableSlot = 0;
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
    } else if (c[1].op == Op::GetField && n == 3 && c[2].op == Op::Filter &&
               static_cast<FilterKind>(c[2].b) == FilterKind::Length) {
        s.fast = Fast::ItemFieldLength;
        s.name = p.names[c[1].a];
    } else if (c[1].op == Op::GetField && n == 4 && c[2].op == Op::PushConst && c[3].op == Op::Filter &&
               static_cast<FilterKind>(c[3].b) == FilterKind::Default) {
        s.fast = Fast::ItemFieldDefault;
        s.name = p.names[c[1].a];
        s.fallback = &p.consts[c[2].a];
    }
    return s;
}

// What a step does. Text, Print, If and For stand for template nodes;
// Next and Join are the jumps that end a loop body and a block's body.
enum class Op : uint8_t { Text, Print, If, For, Next, Join };

// The template's nodes as the render runs them: one flat sequence in which
// blocks are bodies of steps joined by jumps, so the render is one loop
// with the open loops on a stack rather than a call per body. A text node
// directly followed by a print whose output continues it becomes one step,
// so the common "literal text, then a value" costs one visit.
struct Step {
    Op op = Op::Text;
    uint8_t nodes = 1;     // template nodes this step stands for (0, 1 or 2)
    bool html = false;     // Print: escaped as element text or a quoted attribute value
    uint32_t textOffset = 0;     // literal output written first: Text its text,
    uint32_t textLength = 0;     // Print the text before the value
    uint32_t textNodeLength = 0; // of that, what a merged text node wrote
    uint32_t expr = 0;           // Print, For: the expression
    uint32_t first = 0;          // If: first branch; For: first step of the else body
    uint32_t count = 0;          // If: number of branches
    uint32_t target = 0;         // If, For, Join: the step after the block; Next: its For step
    const Escaping* escaping = nullptr; // Print
    Shortcut* value = nullptr;          // Print: how the value is found
};

// An if's branch over steps: its condition (kNoExpr for else) and the
// first step of its body.
struct StepBranch {
    uint32_t cond = kNoExpr;
    uint32_t begin = 0;
};

class Renderer {
  public:
    Renderer(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps)
        : t_(t), text_(t.outputText().data()), eval_(t.program(), globals), sink_(sink),
          frames_(support::ReusableStorage<std::vector<LoopFrame>>::take()), steps_(support::ReusableStorage<std::vector<Step>>::take()),
          branches_(support::ReusableStorage<std::vector<StepBranch>>::take()), joins_(support::ReusableStorage<std::vector<uint32_t>>::take()),
          shortcuts_(support::ReusableStorage<std::vector<Shortcut>>::take()), stepsLeft_(maxSteps) {
        const size_t exprs = t.program().exprs.size();
        shortcuts_.reserve(exprs);
        for (uint32_t e = 0; e < exprs; ++e)
            shortcuts_.push_back(shortcutFor(t.program(), e));
        steps_.reserve(t.nodes().size());
        branches_.reserve(t.branches().size());
        frames_.reserve(8);
        joins_.reserve(8);
        compile(0, static_cast<uint32_t>(t.nodes().size()));
        support::ReusableArray<char> b = support::ReusableArrays<char, Renderer>::take(kInitialSize);
        setBuffer(std::move(b.data), b.size);
    }

    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    ~Renderer() {
        support::ReusableStorage<std::vector<LoopFrame>>::give(frames_);
        support::ReusableStorage<std::vector<Step>>::give(steps_);
        support::ReusableStorage<std::vector<StepBranch>>::give(branches_);
        support::ReusableStorage<std::vector<uint32_t>>::give(joins_);
        support::ReusableStorage<std::vector<Shortcut>>::give(shortcuts_);
        const size_t cap = static_cast<size_t>(lim_ - buf_.get());
        support::ReusableArrays<char, Renderer>::give(support::ReusableArray<char>{std::move(buf_), cap});
    }

    RenderStatus run() {
        RenderStatus s;
        const char* const p = steps(s);
        // What was produced before a failure is still written.
        const std::string_view rest(buf_.get(), static_cast<size_t>(p - buf_.get()));
        if (!rest.empty() && !sink_.writeLast(rest) && s == RenderStatus::Ok) s = RenderStatus::WriteFailed;
        return s;
    }

  private:
    // The output is raw memory, not zeroed: appending costs a copy and a
    // pointer bump. The buffer the thread kept, when it has one.
    static constexpr size_t kInitialSize = 48 * 1024;

    void setBuffer(std::unique_ptr<char[]> b, size_t cap) {
        buf_ = std::move(b);
        lim_ = buf_.get() + cap;
        flushAt_ = reinterpret_cast<uintptr_t>(buf_.get()) + kFlushAt;
    }


    // Room for `n` bytes at `p`, the write position: returns the position
    // in memory that has it.
    [[gnu::noinline]] char* grow(char* p, size_t n) {
        const size_t len = static_cast<size_t>(p - buf_.get());
        const size_t cap = std::max(static_cast<size_t>(lim_ - buf_.get()) * 2, len + n);
        std::unique_ptr<char[]> d(new char[cap]);
        std::memcpy(d.get(), buf_.get(), len);
        setBuffer(std::move(d), cap);
        return buf_.get() + len;
    }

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
                    s.nodes = 2;
                    s.textLength += nodes[j].outLength;
                    setPrint(s, nodes[j]);
                }
                break;
            }
            case Node::Kind::Print: {
                Step& s = steps_[at];
                s.textOffset = n.outOffset;
                s.textLength = n.outLength;
                setPrint(s, n);
                break;
            }
            case Node::Kind::If: {
                steps_[at].op = Op::If;
                const uint32_t first = static_cast<uint32_t>(branches_.size());
                steps_[at].first = first;
                steps_[at].count = n.count;
                for (uint32_t b = n.first; b < n.first + n.count; ++b)
                    branches_.push_back(StepBranch{t_.branches()[b].cond, 0});
                const size_t joins = joins_.size();
                for (uint32_t b = 0; b < n.count; ++b) {
                    const Branch& br = t_.branches()[n.first + b];
                    branches_[first + b].begin = static_cast<uint32_t>(steps_.size());
                    compile(br.begin, br.end);
                    joins_.push_back(addJump(Op::Join));
                }
                const uint32_t after = static_cast<uint32_t>(steps_.size());
                steps_[at].target = after;
                for (size_t k = joins; k < joins_.size(); ++k)
                    steps_[joins_[k]].target = after;
                joins_.resize(joins);
                break;
            }
            case Node::Kind::For: {
                steps_[at].op = Op::For;
                steps_[at].expr = n.expr;
                compile(i + 1, n.first);
                steps_[addJump(Op::Next)].target = at;
                steps_[at].first = static_cast<uint32_t>(steps_.size());
                compile(n.first, n.end);
                const uint32_t join = addJump(Op::Join);
                const uint32_t after = static_cast<uint32_t>(steps_.size());
                steps_[at].target = after;
                steps_[join].target = after;
                break;
            }
            }
        }
    }

    // Appends a jump step, which stands for no node; returns its index.
    uint32_t addJump(Op op) {
        const uint32_t at = static_cast<uint32_t>(steps_.size());
        steps_.emplace_back();
        steps_[at].op = op;
        steps_[at].nodes = 0;
        return at;
    }

    void setPrint(Step& s, const Node& print) {
        s.op = Op::Print;
        s.expr = print.expr;
        s.escaping = &print.escaping;
        s.html = print.escaping.inner == Escaping::Inner::Text && print.escaping.outer == Escaping::Outer::Html;
        s.value = &shortcuts_[print.expr];
    }

    // The field `s.name` of the item of loop frame `f`, when the item does
    // not keep it where the last record did.
    static RenderStatus fieldByName(Shortcut& s, const LoopFrame& f, Value& out) {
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

    // Evaluates an expression through its shortcut, else the general
    // evaluator. `*out` is where the value is; `tmp` holds it when it is
    // made here.
    [[gnu::always_inline]] inline RenderStatus find(Shortcut& s, uint32_t expr, const Value*& out, Value& tmp) {
        // A loop item's field, the most common, is tested first.
        if (s.fast <= Fast::ItemFieldLength) [[likely]] {
            const LoopFrame& f = frames_[s.depth];
            if (f.tableNames == s.tableNames) {
                out = &f.tableValues[s.tableSlot];
            } else {
                RenderStatus st = fieldByName(s, f, tmp);
                if (st != RenderStatus::Ok) return st;
                out = &tmp;
            }
            if (s.fast == Fast::ItemFieldDefault && !out->truthy()) out = s.fallback;
            if (s.fast == Fast::ItemFieldLength) {
                const Value field = *out;
                out = &tmp;
                return applyFilter(FilterKind::Length, field, Value(), filterScratch_, tmp);
            }
            return RenderStatus::Ok;
        }
        switch (s.fast) {
        case Fast::ItemField:
        case Fast::ItemFieldDefault:
        case Fast::ItemFieldLength:
        case Fast::None:
            break;
        case Fast::Item:
            out = &frames_[s.depth].item;
            return RenderStatus::Ok;
        case Fast::Loop:
            tmp = loopValue(frames_[s.depth], s.loopField);
            out = &tmp;
            return RenderStatus::Ok;
        }
        out = &tmp;
        return eval_.eval(expr, frames_, tmp);
    }

    RenderStatus evalCond(uint32_t expr, bool& take) {
        const Value* v;
        Value tmp;
        RenderStatus s = find(shortcuts_[expr], expr, v, tmp);
        take = s == RenderStatus::Ok && v->truthy();
        return s;
    }

    // Writes `v` escaped as `esc` says, any kind, any context, at `p`;
    // returns the new write position.
    [[gnu::noinline]] char* printOther(char* p, const Value& v, const Escaping& esc, RenderStatus& status) {
        scratch_.clear();
        if (esc.inner == Escaping::Inner::Url && esc.urlPart == Escaping::UrlPart::Start &&
            esc.urlWrap == Escaping::UrlWrap::None && esc.outer == Escaping::Outer::Html && v.isString() &&
            urlStartKeptAsIs(v.str())) {
            std::string_view s = v.str();
            return escapeHtmlTo(s, room(p, s.size() * kHtmlMaxGrowth + kHtmlSlack));
        }
        if (!escapeValue(v, esc, scratch_)) status = RenderStatus::TypeMismatch;
        return append(p, scratch_.data(), scratch_.size());
    }

    // Hands the output up to `p` to the sink. False when the sink refused it.
    [[gnu::noinline]] bool flush(const char* p) {
        return sink_.write(std::string_view(buf_.get(), static_cast<size_t>(p - buf_.get())));
    }

    // Once the output has reached kFlushAt, hands it to the sink and moves
    // `p` back to the buffer's start. False when the sink refused it.
    [[gnu::always_inline]] inline bool flushIfFull(char*& p) {
        if (reinterpret_cast<uintptr_t>(p) < flushAt_) return true;
        const bool ok = flush(p);
        p = buf_.get();
        return ok;
    }

    // Writes a print step's text and value at `p`; returns the new write
    // position. `s` says whether it failed.
    [[gnu::always_inline]] inline char* printStep(char* p, const Step& n, Value& tmp, RenderStatus& s) {
        p = append(p, text_ + n.textOffset, n.textLength);
        const Value* v;
        s = find(*n.value, n.expr, v, tmp);
        if (s != RenderStatus::Ok) return p;
        if (n.html && v->kind() == Value::Kind::String) {
            std::string_view str = v->str();
            while (str.size() > kEscapeSlice) {
                p = room(p, kEscapeSlice * kHtmlMaxGrowth + kHtmlSlack);
                p = escapeHtmlTo(str.substr(0, kEscapeSlice), p);
                str.remove_prefix(kEscapeSlice);
                if (!flushIfFull(p)) {
                    s = RenderStatus::WriteFailed;
                    return p;
                }
            }
            p = room(p, str.size() * kHtmlMaxGrowth + kHtmlSlack);
            return escapeHtmlTo(str, p);
        }
        if (n.html && v->kind() == Value::Kind::Integer) {
            p = room(p, 24);
            return std::to_chars(p, p + 24, v->integerValue()).ptr;
        }
        return printOther(p, *v, *n.escaping, s);
    }

    // The step an if step goes on with: the first step of the first branch
    // whose condition holds, else the step after the block.
    uint32_t ifNext(const Step& n, RenderStatus& s) {
        for (uint32_t b = n.first; b < n.first + n.count; ++b) {
            const StepBranch& br = branches_[b];
            bool take = true;
            if (br.cond != kNoExpr) s = evalCond(br.cond, take);
            if (s != RenderStatus::Ok) return n.target;
            if (take) return br.begin;
        }
        return n.target;
    }

    // A for step's list and its length (0 for an absent list).
    RenderStatus loopList(const Step& n, const List*& list, size_t& count) {
        const Value* v;
        Value tmp;
        RenderStatus s = find(shortcuts_[n.expr], n.expr, v, tmp);
        if (s != RenderStatus::Ok) return s;
        if (v->kind() != Value::Kind::List && v->kind() != Value::Kind::AbsentList) return RenderStatus::TypeMismatch;
        list = v->listValue();
        count = v->listSize();
        return RenderStatus::Ok;
    }

    // Runs the steps from the first to the last; the open loops are on
    // frames_. Every step that completes, a block's included, is followed by
    // the check that hands a full buffer to the sink. Returns where the
    // output ends.
    char* steps(RenderStatus& status) {
        char* p = buf_.get();
        RenderStatus s = RenderStatus::Ok;
        const Step* const code = steps_.data();
        const Step* const end = code + steps_.size();
        const Step* i = code;
        size_t left = stepsLeft_; // kept in a local while the steps run
        Value tmp; // a value a step makes, once per render rather than per step
        while (i < end) {
            const Step& n = *i;
            if (left < n.nodes) {
                // A step of two nodes has room for its text node only.
                if (left != 0) p = append(p, text_ + n.textOffset, n.textNodeLength);
                left = 0;
                s = RenderStatus::TooLong;
                break;
            }
            left -= n.nodes;
            const Step* next = i + 1;
            // Prints, then texts, are most of the steps: tested in that order.
            if (n.op == Op::Print) [[likely]] {
                p = printStep(p, n, tmp, s);
                if (s != RenderStatus::Ok) break;
            } else if (n.op == Op::Text) {
                p = append(p, text_ + n.textOffset, n.textLength);
            } else if (n.op == Op::Next) {
                // The end of a loop body: the next item, or past the loop.
                LoopFrame& f = frames_.back();
                const size_t k = f.index + 1;
                if (k < f.length) {
                    if (left == 0) {
                        s = RenderStatus::TooLong;
                        break;
                    }
                    --left;
                    setItem(f, k);
                    i = code + n.target + 1;
                    continue;
                }
                frames_.pop_back();
                next = code + code[n.target].target;
            } else if (n.op == Op::Join) {
                next = code + n.target;
            } else if (n.op == Op::If) {
                const uint32_t to = ifNext(n, s);
                if (s != RenderStatus::Ok) break;
                next = code + to;
                if (to != n.target) {
                    // The branch's own steps run next; the check comes at its end.
                    i = next;
                    continue;
                }
            } else {
                const List* list = nullptr;
                size_t count = 0;
                s = loopList(n, list, count);
                if (s != RenderStatus::Ok) break;
                if (count == 0) {
                    // The else body, whose join completes the loop.
                    i = code + n.first;
                    continue;
                }
                frames_.push_back(LoopFrame{list, 0, count, Value()});
                if (left == 0) {
                    s = RenderStatus::TooLong;
                    break;
                }
                --left;
                setItem(frames_.back(), 0);
                i = i + 1;
                continue;
            }
            if (!flushIfFull(p)) {
                s = RenderStatus::WriteFailed;
                break;
            }
            i = next;
        }
        stepsLeft_ = left;
        status = s;
        return p;
    }

    // Makes item `k` of the frame's list the loop's current item.
    static void setItem(LoopFrame& f, size_t k) {
        f.index = k;
        f.item = f.list->at(k);
        const Record* r = f.item.recordValue();
        f.tableNames = r ? r->tableNames() : nullptr;
        f.tableValues = r ? r->tableValues() : nullptr;
    }

    [[gnu::always_inline]] inline char* room(char* p, size_t n) { return static_cast<size_t>(lim_ - p) >= n ? p : grow(p, n); }

    [[gnu::always_inline]] inline char* append(char* p, const char* s, size_t n) {
        p = room(p, n);
        std::memcpy(p, s, n);
        return p + n;
    }

    const Template& t_;
    const char* text_; // the template's output text
    Evaluator eval_;
    Sink& sink_;
    std::unique_ptr<char[]> buf_; // the output
    char* lim_ = nullptr;         // end of buf_
    uintptr_t flushAt_ = 0;       // the address kFlushAt bytes into buf_, which may lie past its end
    std::string scratch_;         // values escaped by escapeValue
    StringArena filterScratch_;   // for filters the shortcuts apply (length makes no strings)
    std::vector<LoopFrame> frames_;
    std::vector<Step> steps_;
    std::vector<StepBranch> branches_;
    std::vector<uint32_t> joins_; // while compiling: the joins of the ifs being compiled
    std::vector<Shortcut> shortcuts_; // one per expression; never resized after construction
    size_t stepsLeft_;
};

} // namespace

RenderStatus renderSteps(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps) {
    Renderer r(t, globals, sink, maxSteps);
    return r.run();
}

} // namespace tmpl
