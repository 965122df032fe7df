#include "tmpl/expr.h"

#include <utf8proc.h>

#include <string>

namespace tmpl {
namespace {

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for a stray byte).
size_t charLength(std::string_view s, size_t i) {
    utf8proc_int32_t cp;
    auto n =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t countChars(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += charLength(s, i))
        ++n;
    return n;
}

// Maps each code point through `map`; bytes that are not UTF-8 stay as they are.
std::string mapCase(std::string_view s, utf8proc_int32_t (*map)(utf8proc_int32_t)) {
    std::string out;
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
        auto m = utf8proc_encode_char(map(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(m));
        i += static_cast<size_t>(n);
    }
    return out;
}

bool scalar(const Value& v) {
    return v.kind() == Value::Kind::String || v.kind() == Value::Kind::Integer || v.kind() == Value::Kind::Boolean;
}

RenderStatus compare(CmpOp op, const Value& l, const Value& r, bool& result) {
    if (!scalar(l) || !scalar(r)) return RenderStatus::TypeMismatch;
    if (op == CmpOp::Eq || op == CmpOp::Ne) {
        bool eq = false;
        if (l.kind() == r.kind()) {
            eq = l.kind() == Value::Kind::String ? l.str() == r.str() : l.integerValue() == r.integerValue();
        }
        result = (op == CmpOp::Eq) == eq;
        return RenderStatus::Ok;
    }
    int order;
    if (l.kind() == Value::Kind::String && r.kind() == Value::Kind::String) {
        int c = l.str().compare(r.str());
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else if (l.kind() == Value::Kind::Integer && r.kind() == Value::Kind::Integer) {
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
    default:
        result = order >= 0;
        break;
    }
    return RenderStatus::Ok;
}

} // namespace

RenderStatus applyFilter(FilterKind f, const Value& v, const Value& arg, Value& out) {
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
        std::string sep;
        if (!scalar(arg) || !printValue(arg, sep)) return RenderStatus::TypeMismatch;
        std::string s;
        for (size_t i = 0, n = v.listSize(); i < n; ++i) {
            if (i > 0) s += sep;
            Value e = v.listValue()->at(i);
            if (!scalar(e)) return RenderStatus::TypeMismatch;
            printValue(e, s);
        }
        out = Value::ownedString(std::move(s));
        return RenderStatus::Ok;
    }
    case FilterKind::Upper:
    case FilterKind::Lower: {
        std::string s;
        if (v.kind() == Value::Kind::Record || !printValue(v, s)) return RenderStatus::TypeMismatch;
        out = Value::ownedString(mapCase(s, f == FilterKind::Upper ? utf8proc_toupper : utf8proc_tolower));
        return RenderStatus::Ok;
    }
    case FilterKind::First:
    case FilterKind::Last:
        if (v.kind() == Value::Kind::String) {
            std::string_view s = v.str();
            if (s.empty()) {
                out = Value::string({});
            } else if (f == FilterKind::First) {
                out = Value::ownedString(std::string(s.substr(0, charLength(s, 0))));
            } else {
                size_t i = s.size() - 1;
                while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4)
                    --i;
                if (charLength(s, i) != s.size() - i) i = s.size() - 1;
                out = Value::ownedString(std::string(s.substr(i)));
            }
        } else if (v.kind() == Value::Kind::List || v.kind() == Value::Kind::AbsentList) {
            size_t n = v.listSize();
            if (n == 0) {
                out = Value::string({});
            } else {
                out = v.listValue()->at(f == FilterKind::First ? 0 : n - 1);
            }
        } else {
            return RenderStatus::TypeMismatch;
        }
        return RenderStatus::Ok;
    case FilterKind::Default:
        out = v.truthy() ? v : arg;
        return RenderStatus::Ok;
    }
    return RenderStatus::TypeMismatch;
}

RenderStatus Evaluator::eval(uint32_t expr, std::span<const LoopFrame> frames, Value& out) {
    auto [begin, end] = program_.exprs[expr];
    stack_.clear();
    for (uint32_t pc = begin; pc < end; ++pc) {
        const Instr& in = program_.code[pc];
        switch (in.op) {
        case Op::PushConst:
            stack_.push_back(program_.consts[in.a]);
            break;
        case Op::LoadGlobal: {
            std::string_view name = program_.names[in.a];
            const Global* g = nullptr;
            for (const Global& cand : globals_) {
                if (cand.name == name) {
                    g = &cand;
                    break;
                }
            }
            if (!g) return RenderStatus::UnknownName;
            stack_.push_back(g->value);
            break;
        }
        case Op::LoadLocal:
            stack_.push_back(frames[in.a].item);
            break;
        case Op::LoadLoop: {
            const LoopFrame& f = frames[in.a];
            switch (static_cast<LoopField>(in.b)) {
            case LoopField::Index:
                stack_.push_back(Value::integer(static_cast<int64_t>(f.index + 1)));
                break;
            case LoopField::Index0:
                stack_.push_back(Value::integer(static_cast<int64_t>(f.index)));
                break;
            case LoopField::First:
                stack_.push_back(Value::boolean(f.index == 0));
                break;
            case LoopField::Last:
                stack_.push_back(Value::boolean(f.index + 1 == f.length));
                break;
            case LoopField::Length:
                stack_.push_back(Value::integer(static_cast<int64_t>(f.length)));
                break;
            }
            break;
        }
        case Op::Fail:
            return static_cast<RenderStatus>(in.b);
        case Op::GetField: {
            Value& top = stack_.back();
            if (top.kind() != Value::Kind::Record) return RenderStatus::TypeMismatch;
            Value field;
            if (!top.recordValue()->field(program_.names[in.a], field)) return RenderStatus::MissingField;
            top = std::move(field);
            break;
        }
        case Op::Not:
            stack_.back() = Value::boolean(!stack_.back().truthy());
            break;
        case Op::ToBool:
            stack_.back() = Value::boolean(stack_.back().truthy());
            break;
        case Op::AndJump:
            if (!stack_.back().truthy()) {
                stack_.back() = Value::boolean(false);
                pc = in.a - 1;
            } else {
                stack_.pop_back();
            }
            break;
        case Op::OrJump:
            if (stack_.back().truthy()) {
                stack_.back() = Value::boolean(true);
                pc = in.a - 1;
            } else {
                stack_.pop_back();
            }
            break;
        case Op::Compare: {
            bool r = false;
            RenderStatus s = compare(static_cast<CmpOp>(in.b), stack_[stack_.size() - 2], stack_.back(), r);
            if (s != RenderStatus::Ok) return s;
            stack_.pop_back();
            stack_.back() = Value::boolean(r);
            break;
        }
        case Op::Filter: {
            auto f = static_cast<FilterKind>(in.b);
            bool hasArg = f == FilterKind::Join || f == FilterKind::Default;
            Value result;
            RenderStatus s;
            if (hasArg) {
                s = applyFilter(f, stack_[stack_.size() - 2], stack_.back(), result);
                stack_.pop_back();
            } else {
                s = applyFilter(f, stack_.back(), Value(), result);
            }
            if (s != RenderStatus::Ok) return s;
            stack_.back() = std::move(result);
            break;
        }
        }
    }
    out = std::move(stack_.back());
    return RenderStatus::Ok;
}

} // namespace tmpl
