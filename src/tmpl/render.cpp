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
    void append(std::string_view s) {
        char* p = reserve(s.size());
        std::memcpy(p, s.data(), s.size());
        len_ += s.size();
    }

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

// The shapes most expressions of a page take, evaluated without the
// general stack machine: `x`, `x.F`, `x.F | default(c)` for a loop
// variable x, and `loop.*`. Each gives exactly what the program would.
struct Shortcut {
    enum class Kind : uint8_t { None, Item, ItemField, ItemFieldDefault, Loop };
    Kind kind = Kind::None;
    LoopField loopField = LoopField::Index;
    uint32_t depth = 0;
    std::string_view name;
    Value fallback;
};

Shortcut shortcutFor(const Program& p, uint32_t expr) {
    Shortcut s;
    auto [begin, end] = p.exprs[expr];
    const Instr* c = p.code.data() + begin;
    const uint32_t n = end - begin;
    if (n == 1 && c[0].op == Op::LoadLoop) {
        s.kind = Shortcut::Kind::Loop;
        s.depth = c[0].a;
        s.loopField = static_cast<LoopField>(c[0].b);
        return s;
    }
    if (n == 0 || c[0].op != Op::LoadLocal) return s;
    s.depth = c[0].a;
    if (n == 1) {
        s.kind = Shortcut::Kind::Item;
    } else if (c[1].op == Op::GetField && n == 2) {
        s.kind = Shortcut::Kind::ItemField;
        s.name = p.names[c[1].a];
    } else if (c[1].op == Op::GetField && n == 4 && c[2].op == Op::PushConst && c[3].op == Op::Filter &&
               static_cast<FilterKind>(c[3].b) == FilterKind::Default) {
        s.kind = Shortcut::Kind::ItemFieldDefault;
        s.name = p.names[c[1].a];
        s.fallback = p.consts[c[2].a];
    }
    return s;
}

class Renderer {
  public:
    Renderer(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps)
        : t_(t), eval_(t.program(), globals), sink_(sink), stepsLeft_(maxSteps) {
        const size_t exprs = t.program().exprs.size();
        shortcuts_.reserve(exprs);
        for (uint32_t e = 0; e < exprs; ++e)
            shortcuts_.push_back(shortcutFor(t.program(), e));
    }

    RenderStatus run() {
        RenderStatus s = range(0, static_cast<uint32_t>(t_.nodes().size()));
        // What was produced before a failure is still written.
        if (out_.size() != 0 && !sink_.writeLast(out_.view()) && s == RenderStatus::Ok) s = RenderStatus::WriteFailed;
        return s;
    }

  private:
    RenderStatus eval(uint32_t expr, Value& out) {
        const Shortcut& s = shortcuts_[expr];
        switch (s.kind) {
        case Shortcut::Kind::None:
            break;
        case Shortcut::Kind::Item:
            out = frames_[s.depth].item;
            return RenderStatus::Ok;
        case Shortcut::Kind::ItemField:
        case Shortcut::Kind::ItemFieldDefault: {
            const Record* r = frames_[s.depth].item.recordValue();
            if (!r) return RenderStatus::TypeMismatch;
            if (!r->field(s.name, out)) return RenderStatus::MissingField;
            if (s.kind == Shortcut::Kind::ItemFieldDefault && !out.truthy()) out = s.fallback;
            return RenderStatus::Ok;
        }
        case Shortcut::Kind::Loop: {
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
                    out_.commit(escapeHtmlTo(s.substr(0, kEscapeSlice), out_.reserve(kEscapeSlice * kHtmlMaxGrowth)));
                    s.remove_prefix(kEscapeSlice);
                    if (!flushIfFull()) return RenderStatus::WriteFailed;
                }
                out_.commit(escapeHtmlTo(s, out_.reserve(s.size() * kHtmlMaxGrowth)));
                return RenderStatus::Ok;
            }
            if (v.kind() == Value::Kind::Integer) {
                char* p = out_.reserve(24);
                out_.commit(std::to_chars(p, p + 24, v.integerValue()).ptr);
                return RenderStatus::Ok;
            }
        }
        scratch_.clear();
        bool ok = escapeValue(v, esc, scratch_);
        // Part of a value that failed is written too, as far as it went.
        out_.append(scratch_);
        return ok ? RenderStatus::Ok : RenderStatus::TypeMismatch;
    }

    // Renders nodes [begin, end); recursion follows block nesting, which the
    // parser bounds.
    RenderStatus range(uint32_t begin, uint32_t end) {
        const Node* nodes = t_.nodes().data();
        const char* text = t_.outputText().data();
        for (uint32_t i = begin; i < end; i = nodes[i].end) {
            const Node& n = nodes[i];
            if (stepsLeft_ == 0) return RenderStatus::TooLong;
            --stepsLeft_;
            // Text is most nodes: tested first, out of the switch.
            if (n.kind == Node::Kind::Text) {
                out_.append({text + n.outOffset, n.outLength});
                if (!flushIfFull()) return RenderStatus::WriteFailed;
                continue;
            }
            switch (n.kind) {
            case Node::Kind::Text:
                break;
            case Node::Kind::Print: {
                out_.append({text + n.outOffset, n.outLength});
                Value v;
                RenderStatus s = eval(n.expr, v);
                if (s == RenderStatus::Ok) s = print(v, n.escaping);
                if (s != RenderStatus::Ok) return s;
                break;
            }
            case Node::Kind::If: {
                for (uint32_t b = n.first; b < n.first + n.count; ++b) {
                    const Branch& br = t_.branches()[b];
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
                    s = range(n.first, n.end);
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
                    s = range(i + 1, n.first);
                    if (s != RenderStatus::Ok) return s;
                }
                frames_.pop_back();
                break;
            }
            }
            if (!flushIfFull()) return RenderStatus::WriteFailed;
        }
        return RenderStatus::Ok;
    }

    const Template& t_;
    Evaluator eval_;
    Sink& sink_;
    OutBuffer out_;
    std::string scratch_; // values escaped by escapeValue
    std::vector<LoopFrame> frames_;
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
