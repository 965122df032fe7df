// File: expr.h
//
// Compiled expressions and their evaluation. An expression is a short
// program for a value stack: loads, field access, filters, comparisons,
// `not`, and jumps for `and` / `or` (which stop early and give a boolean).
// Evaluation is a loop over the program, never recursive.
//
// Failures that only show when rendering reaches them (a field the record
// does not have, a name nobody bound, an operation on the wrong kind of
// value) come back as a RenderStatus; nothing throws.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/value.h"

namespace tmpl {

enum class Op : uint8_t {
    PushConst,  // a: constant index
    LoadGlobal, // a: name index
    LoadLocal,  // a: loop depth whose item is read
    LoadLoop,   // a: loop depth, b: LoopField
    Fail,       // b: RenderStatus to report
    GetField,   // a: name index
    Not,
    ToBool,
    AndJump, // a: target; falsy top becomes false and jumps, else is popped
    OrJump,  // a: target; truthy top becomes true and jumps, else is popped
    Compare, // b: CmpOp
    Filter,  // b: FilterKind (its argument, if any, is on top)
};

enum class LoopField : uint8_t { Index, Index0, First, Last, Length };
enum class CmpOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };
enum class FilterKind : uint8_t { Length, Join, Upper, Lower, First, Last, Default };

struct Instr {
    Op op;
    uint8_t b = 0;
    uint32_t a = 0;
};

struct Program {
    std::vector<Instr> code;
    ConstPool consts;
    std::vector<std::string_view> names;
    std::vector<std::pair<uint32_t, uint32_t>> exprs; // [begin, end) in code
};

enum class RenderStatus : uint8_t {
    Ok,
    MissingField, // a record without the field asked for
    UnknownName,  // a name bound neither by a loop nor by the caller
    TypeMismatch, // a filter, comparison, loop or print on the wrong kind of value
    WriteFailed,  // the sink refused bytes
    NotAnalysed,  // render called on a template the analysis did not accept
    TooLong,      // the render passed its bound on visited nodes
};

// A name the caller binds for the whole render, such as `artists`.
struct Global {
    std::string_view name;
    Value value;
};

// The state of one running for loop.
struct LoopFrame {
    const List* list = nullptr; // null for an absent list
    size_t index = 0;           // 0-based
    size_t length = 0;
    Value item;
};

// `loop.<field>` of the running loop `f`.
inline Value loopValue(const LoopFrame& f, LoopField field) {
    switch (field) {
    case LoopField::Index:
        return Value::integer(static_cast<int64_t>(f.index + 1));
    case LoopField::Index0:
        return Value::integer(static_cast<int64_t>(f.index));
    case LoopField::First:
        return Value::boolean(f.index == 0);
    case LoopField::Last:
        return Value::boolean(f.index + 1 == f.length);
    case LoopField::Length:
        break;
    }
    return Value::integer(static_cast<int64_t>(f.length));
}

// Where a field sits in a record's field table (Record::tableNames()):
// `names` is that table, null until a record with a table has been read.
struct FieldSlot {
    const std::string_view* names = nullptr;
    uint32_t index = 0;
};

class Evaluator {
  public:
    // Its arrays start in the storage the thread kept, when it has some
    // (support/reusable_storage.h), and go back there with it.
    Evaluator(const Program& program, std::span<const Global> globals);
    ~Evaluator();
    Evaluator(const Evaluator&) = delete;
    Evaluator& operator=(const Evaluator&) = delete;

    // Evaluates expression `expr` with the loops `frames` (outermost first).
    // On failure `out` is unspecified. A string in `out` may live in the
    // evaluator's scratch space: it stays valid until the next eval().
    RenderStatus eval(uint32_t expr, std::span<const LoopFrame> frames, Value& out);

    // The render's one fast path, for the commonest expressions: a loop
    // variable `x`, `loop.F`, and `x.F` or `x.F | default(c)` when the item
    // keeps F in its field table (where F sat is remembered for the next
    // record). Sets `out` to what eval() would and returns true; false (out
    // untouched) for any other expression or item: eval() then reads it.
    bool quickValue(uint32_t expr, std::span<const LoopFrame> frames, Value& out) {
        const Quick& q = quick_[expr];
        if (q.form == QuickForm::None) return false;
        const LoopFrame& f = frames[q.depth];
        if (q.form == QuickForm::Item) {
            out = f.item;
            return true;
        }
        if (q.form == QuickForm::Loop) {
            out = loopValue(f, q.loopField);
            return true;
        }
        const Record* r = f.item.recordValue();
        if (!r || !r->tableNames()) return false;
        FieldSlot& slot = slots_[q.getField];
        if ((r->tableNames() != slot.names || slot.index >= r->tableSize()) &&
            !findSlot(*r, program_.names[program_.code[q.getField].a], slot)) {
            return false;
        }
        out = r->tableValues()[slot.index];
        if (q.form == QuickForm::FieldOrDefault && !out.truthy()) out = program_.consts[q.fallback];
        return true;
    }

    // The expressions quickValue() reads: `x`, `loop.F`, `x.F`, `x.F | default(c)`.
    enum class QuickForm : uint8_t { None, Item, Loop, Field, FieldOrDefault };
    // What quickValue() needs of one expression, read from its code once.
    struct Quick {
        QuickForm form = QuickForm::None;
        LoopField loopField = LoopField::Index; // Loop: the field
        uint32_t depth = 0;                     // the loop whose item or `loop` is read
        uint32_t getField = 0;                  // Field, FieldOrDefault: the GetField instruction
        uint32_t fallback = 0;                  // FieldOrDefault: the constant given by default()
    };

  private:
    // The caller's global called `name`, or null.
    const Global* global(std::string_view name) const;
    // Applies filter `f` to the value at `top` (and the argument above it,
    // which it pops), leaving the result at `top`.
    RenderStatus filter(FilterKind f, Value*& top);
    // Field `name` of `r` into `out`, read from the record's field table at
    // the place `slot` remembers when `r` keeps that table, else by name
    // (and the place remembered for the next record of its kind).
    RenderStatus field(const Record& r, std::string_view name, FieldSlot& slot, Value& out);
    // Where field `name` sits in the table `r` keeps, into `slot`. False
    // (slot untouched) when `r` keeps no table or its table lacks `name`.
    static bool findSlot(const Record& r, std::string_view name, FieldSlot& slot);

    const Program& program_;
    std::span<const Global> globals_;
    // Sized once for the longest expression: an instruction pushes at most
    // one value, so the stack never outgrows it.
    std::vector<Value> stack_;
    // Per GetField instruction (indexed like the code): where its field sat
    // in the field table of the last record it read.
    std::vector<FieldSlot> slots_;
    std::vector<Quick> quick_; // per expression
    StringArena scratch_;
};

// Applies filter `f` to `v` (with `arg` for join and default), into `out`.
// A string it makes is taken from `scratch`.
RenderStatus applyFilter(FilterKind f, const Value& v, const Value& arg, StringArena& scratch, Value& out);

} // namespace tmpl
