/*
 * Runs compiled template expressions on a small stack machine and applies their filters and
 * comparisons. Constructing an Evaluator sizes the stack for the longest expression and sorts out
 * the short, common instruction patterns that have a quick form; eval then executes one
 * expression's instructions, and the first status other than Ok ends it. Field lookups remember,
 * per instruction, where a name was found, so records sharing a name table skip the search. Text
 * built by filters sits in scratch_, which eval resets on entry, so a result must be used before
 * the next call.
 */
#include "tmpl/expr.h"

#include <utf8proc.h>

#include <algorithm>
#include <string>

#include "support/reusable_storage.h"

namespace tmpl {
namespace {

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for a stray byte).
size_t charLength(std::string_view s, size_t i) {
    utf8proc_int32_t cp;
    auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    // Malformed input gives a negative count; answering 1 guarantees that loops stepping by this
    // length move forward and end.
    return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t countChars(std::string_view s) {
    size_t n = 0;
    // Code points are counted, not bytes: "é" stored in two bytes counts once, and a stray byte
    // counts as one.
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        ++n;
    return n;
}

// Maps each code point through `map` into `out`; bytes that are not UTF-8 stay as they are.
void mapCase(std::string_view s, utf8proc_int32_t (*map)(utf8proc_int32_t), std::string& out) {
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        utf8proc_int32_t cp;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
        if (n <= 0) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        utf8proc_uint8_t buf[4];
        // The mapped code point may take a different number of bytes than the original, so `m`
        // bytes are appended while the input moves on by `n`. Four bytes is the longest UTF-8
        // sequence.
        auto m = utf8proc_encode_char(map(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
        i += static_cast<size_t>(n);
    }
}

bool scalar(const Value& v) {
    return v.kind() == Value::Kind::String || v.kind() == Value::Kind::Integer || v.kind() == Value::Kind::Boolean;
}

RenderStatus compare(CmpOp op, const Value& l, const Value& r, bool& result) {
    // Lists and records cannot be compared, not even for equality. On a mismatch `result` is left
    // as it was.
    if (!scalar(l) || !scalar(r)) return RenderStatus::TypeMismatch;
    if (op == CmpOp::Eq || op == CmpOp::Ne) {
        bool eq = false;
        // Values of different kinds are unequal and not an error: 1 == "1" is false and 1 != "1"
        // is true. Booleans share integerValue() with integers, which works because the kinds
        // already match.
        if (l.kind() == r.kind()) {
            eq = l.kind() == Value::Kind::String ? l.str() == r.str() : l.integerValue() == r.integerValue();
        }
        result = (op == CmpOp::Eq) == eq;
        return RenderStatus::Ok;
    }
    int order;
    if (l.kind() == Value::Kind::String && r.kind() == Value::Kind::String) {
        // Order goes by byte value, so "Z" comes before "a".
        int c = l.str().compare(r.str());
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (l.kind() == Value::Kind::Integer && r.kind() == Value::Kind::Integer) {
        // Compared and not subtracted, because a difference of two large integers could overflow.
        order = l.integerValue() < r.integerValue() ? -1 : l.integerValue() > r.integerValue() ? 1 : 0;
    } else {
        return RenderStatus::TypeMismatch;
    }
    switch (op) {
    case CmpOp::Lt:
        result = order < 0;
        break;
    case CmpOp::Le:
        result = order <= 0;
        break;
    case CmpOp::Gt:
        result = order > 0;
        break;
    // This is the greater-or-equal case; equality and inequality returned earlier.
    default:
        result = order >= 0;
        break;
    }
    return RenderStatus::Ok;
}

// What Evaluator::quickValue needs of the n instructions at `c`, which
// start at `at` in the program's code.
Evaluator::Quick quickForm(const Instr* c, uint32_t n, uint32_t at) {
    using Form = Evaluator::QuickForm;
    Evaluator::Quick q;
    // An expression that fits no pattern keeps the form a Quick starts with. Each pattern must
    // begin by loading a loop item or loop field.
    if (n == 0 || (c[0].op != Op::LoadLocal && c[0].op != Op::LoadLoop)) return q;
    q.depth = c[0].a;
    if (n == 1) {
        q.form = c[0].op == Op::LoadLocal ? Form::Item : Form::Loop;
        q.loopField = static_cast<LoopField>(c[0].b);
        return q;
    }
    if (c[0].op != Op::LoadLocal || c[1].op != Op::GetField) return q;
    // An index into the code of the whole program, not of this expression, as eval's pc is; slots_
    // is indexed the same way.
    q.getField = at + 1;
    if (n == 2) {
        q.form = Form::Field;
    } else if (n == 4 && c[2].op == Op::PushConst && c[3].op == Op::Filter &&
               static_cast<FilterKind>(c[3].b) == FilterKind::Default) {
        // Four instructions: load the item, get the field, push a constant, apply the default
        // filter. `fallback` is the constant's index in the program.
        q.form = Form::FieldOrDefault;
        q.fallback = c[2].a;
    }
    return q;
}

} // namespace

RenderStatus applyFilter(FilterKind f, const Value& v, const Value& arg, StringArena& scratch, Value& out) {
    switch (f) {
    case FilterKind::Length:
        if (v.kind() == Value::Kind::String) {
            out = Value::integer(static_cast<int64_t>(countChars(v.str())));
        } else if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::AbsentList) {
            out = Value::integer(static_cast<int64_t>(v.listSize()));
        } else {
            return RenderStatus::TypeMismatch;
        }
        return RenderStatus::Ok;
    case FilterKind::Join: {
        if (v.kind() != Value::Kind::List && v.kind() != Value::Kind::AbsentList) return RenderStatus::TypeMismatch;
        // `sep` is read while `s` grows, so they are two separate scratch strings.
        std::string& sep = scratch.next();
        if (!scalar(arg) || !printValue(arg, sep)) return RenderStatus::TypeMismatch;
        std::string& s = scratch.next();
        for (size_t i = 0, n = v.listSize(); i < n; ++i) {
            if (i > 0) s += sep;
            // An element is fetched only when the size is above zero. Joining 1 and 2 with ", "
            // gives "1, 2"; a nested list or record fails the whole join and leaves `out` unset.
            Value e = v.listValue()->at(i);
            if (!scalar(e)) return RenderStatus::TypeMismatch;
            printValue(e, s);
        }
        out = Value::string(s);
        return RenderStatus::Ok;
    }
    case FilterKind::Upper:
    case FilterKind::Lower: {
        std::string_view text;
        if (v.kind() == Value::Kind::String) {
            text = v.str();
        } else {
            std::string& printed = scratch.next();
            if (v.kind() == Value::Kind::Record || !printValue(v, printed)) return RenderStatus::TypeMismatch;
            text = printed;
        }
        // A second scratch string, because `text` may still be a view of `printed`.
        std::string& mapped = scratch.next();
        mapCase(text, f == FilterKind::Upper ? utf8proc_toupper : utf8proc_tolower, mapped);
        out = Value::string(mapped);
        return RenderStatus::Ok;
    }
    case FilterKind::First:
    case FilterKind::Last:
        if (v.kind() == Value::Kind::String) {
            std::string_view s = v.str();
            if (s.empty()) {
                out = Value::string({});
            } else if (f == FilterKind::First) {
                out = Value::string(s.substr(0, charLength(s, 0)));
            } else {
                // Walks back over continuation bytes (10xxxxxx), at most to the fourth byte from
                // the end. In "aé", bytes 61 C3 A9, it stops at C3, whose length 2 reaches the end
                // exactly. If the length does not fit, as when A9 directly follows "a", the last
                // byte is taken alone.
                size_t i = s.size() - 1;
                while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4)
                    --i;
                if (charLength(s, i) != s.size() - i) i = s.size() - 1;
                out = Value::string(s.substr(i));
            }
        } else if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::AbsentList) {
            size_t n = v.listSize();
            if (n == 0) {
                // An empty list yields an empty string and not an error, like an empty string
                // above.
                out = Value::string({});
            } else {
                out = v.listValue()->at(f == FilterKind::First ? 0 : n - 1);
            }
        } else {
            return RenderStatus::TypeMismatch;
        }
        return RenderStatus::Ok;
    case FilterKind::Default:
        // Any falsy value is replaced. In eval a missing field does not get here: GetField has
        // already returned its status.
        out = v.truthy() ? v : arg;
        return RenderStatus::Ok;
    }
    return RenderStatus::TypeMismatch;
}

namespace {
template <class T> using Kept = support::ReusableStorage<std::vector<T>, Evaluator>;
} // namespace

Evaluator::Evaluator(const Program& program, std::span<const Global> globals)
    : program_(program), globals_(globals), stack_(Kept<Value>::take()), slots_(Kept<FieldSlot>::take()),
      quick_(Kept<Quick>::take()) {
    // No instruction pushes more than one value, so the stack cannot grow deeper than the
    // instruction count. eval relies on this and writes without bounds checks.
    size_t longest = 1;
    for (auto [begin, end] : program.exprs)
        longest = std::max<size_t>(longest, end - begin);
    stack_.resize(longest);
    slots_.resize(program.code.size());
    quick_.reserve(program.exprs.size());
    // Entries are added in the order of program.exprs, so an expression's number finds its quick
    // form.
    for (auto [begin, end] : program.exprs)
        quick_.push_back(quickForm(program.code.data() + begin, end - begin, begin));
}

Evaluator::~Evaluator() {
    Kept<Value>::give(stack_);
    Kept<FieldSlot>::give(slots_);
    Kept<Quick>::give(quick_);
}

RenderStatus Evaluator::field(const Record& r, std::string_view name, FieldSlot& slot, Value& out) {
    const std::string_view* names = r.tableNames();
    // The same table address means the same names in the same order, so the remembered index
    // replaces any string comparison. The index is still checked against this record's size.
    if (names && names == slot.names && slot.index < r.tableSize()) {
        out = r.tableValues()[slot.index];
        return RenderStatus::Ok;
    }
    // A record that keeps a table holds in it what field() would give.
    if (findSlot(r, name, slot)) {
        out = r.tableValues()[slot.index];
        return RenderStatus::Ok;
    }
    // Reached when the record has no table or its table lacks the name; the record itself then has
    // the last word.
    return r.field(name, out) ? RenderStatus::Ok : RenderStatus::MissingField;
}

bool Evaluator::findSlot(const Record& r, std::string_view name, FieldSlot& slot) {
    // A null table skips the loop. `slot` changes only on a match, so a failed search keeps the
    // earlier entry.
    const std::string_view* names = r.tableNames();
    for (uint32_t k = 0; names && k < r.tableSize(); ++k) {
        if (names[k] == name) {
            slot = FieldSlot{names, k};
            return true;
        }
    }
    return false;
}

const Global* Evaluator::global(std::string_view name) const {
    // A linear search in which the first of several globals with the same name wins.
    for (const Global& g : globals_) {
        if (g.name == name) return &g;
    }
    return nullptr;
}

RenderStatus Evaluator::filter(FilterKind f, Value*& top) {
    Value result;
    RenderStatus s;
    if (f == FilterKind::Join || f == FilterKind::Default) {
        // The argument was pushed last, so it is on top with the filtered value beneath. The
        // result goes to a local because both operands are still being read; popping then leaves
        // `top` on the value to replace.
        s = applyFilter(f, top[-1], top[0], scratch_, result);
        --top;
    } else {
        s = applyFilter(f, *top, Value(), scratch_, result);
    }
    if (s == RenderStatus::Ok) *top = result;
    return s;
}

RenderStatus Evaluator::eval(uint32_t expr, std::span<const LoopFrame> frames, Value& out) {
    auto [begin, end] = program_.exprs[expr];
    scratch_.reset();
    Value* const base = stack_.data();
    Value* top = base - 1; // the topmost value; below base while the stack is empty
    const Instr* code = program_.code.data();
    for (uint32_t pc = begin; pc < end; ++pc) {
        const Instr& in = code[pc];
        switch (in.op) {
        case Op::PushConst:
            *++top = program_.consts[in.a];
            break;
        case Op::LoadGlobal: {
            const Global* g = global(program_.names[in.a]);
            if (!g) return RenderStatus::UnknownName;
            *++top = g->value;
            break;
        }
        case Op::LoadLocal:
            *++top = frames[in.a].item;
            break;
        case Op::LoadLoop:
            *++top = loopValue(frames[in.a], static_cast<LoopField>(in.b));
            break;
        case Op::Fail:
            // The status takes effect only if execution reaches this instruction, so one that a
            // short-circuit jump passes over does no harm.
            return static_cast<RenderStatus>(in.b);
        case Op::GetField: {
            const Record* r = top->recordValue();
            if (!r) return RenderStatus::TypeMismatch;
            RenderStatus s = field(*r, program_.names[in.a], slots_[pc], *top);
            if (s != RenderStatus::Ok) return s;
            break;
        }
        case Op::Not:
            *top = Value::boolean(!top->truthy());
            break;
        case Op::ToBool:
            *top = Value::boolean(top->truthy());
            break;
        case Op::AndJump:
        case Op::OrJump:
            // `and` stops at a falsy left side, `or` at a truthy one.
            if (top->truthy() == (in.op == Op::OrJump)) {
                *top = Value::boolean(in.op == Op::OrJump);
                // One less than the target, because the loop increments pc before the next
                // instruction. A taken jump leaves a plain boolean in place of the left side;
                // otherwise the left side is popped and the right side runs.
                pc = in.a - 1;
            } else {
                --top;
            }
            break;
        case Op::Compare: {
            bool r = false;
            // The left operand was pushed first, so it lies below the right one.
            RenderStatus s = compare(static_cast<CmpOp>(in.b), top[-1], top[0], r);
            if (s != RenderStatus::Ok) return s;
            --top;
            *top = Value::boolean(r);
            break;
        }
        case Op::Filter: {
            RenderStatus s = filter(static_cast<FilterKind>(in.b), top);
            if (s != RenderStatus::Ok) return s;
            break;
        }
        }
    }
    // Needs an expression that leaves a value on the stack. `out` is written only here, so it
    // keeps its old content after any failure.
    out = *top;
    return RenderStatus::Ok;
}

} // namespace tmpl
