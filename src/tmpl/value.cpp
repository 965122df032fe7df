#include "tmpl/value.h"

#include <charconv>

namespace tmpl {

Value Value::string(std::string_view borrowed) {
    Value v;
    v.str_ = borrowed;
    return v;
}

Value Value::integer(int64_t n) {
    Value v;
    v.kind_ = Kind::Integer;
    v.int_ = n;
    return v;
}

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::Boolean;
    v.int_ = b ? 1 : 0;
    return v;
}

Value Value::list(const List* l) {
    Value v;
    v.kind_ = Kind::List;
    v.list_ = l;
    return v;
}

Value Value::absentList() {
    Value v;
    v.kind_ = Kind::AbsentList;
    return v;
}

Value Value::record(const Record* r) {
    Value v;
    v.kind_ = Kind::Record;
    v.record_ = r;
    return v;
}

bool Value::truthy() const {
    switch (kind_) {
    case Kind::String:
        return !str_.empty();
    case Kind::Integer:
    case Kind::Boolean:
        return int_ != 0;
    case Kind::List:
        return list_->size() != 0;
    case Kind::AbsentList:
        return false;
    case Kind::Record:
        return true;
    }
    return false;
}

bool printValue(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Value::Kind::String:
        out.append(v.str());
        return true;
    case Value::Kind::Integer: {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, v.integerValue());
        out.append(buf, r.ptr);
        return true;
    }
    case Value::Kind::Boolean:
        out.append(v.booleanValue() ? "true" : "false");
        return true;
    case Value::Kind::AbsentList:
        return true;
    case Value::Kind::Record:
        return false;
    case Value::Kind::List: {
        const List& l = *v.listValue();
        for (size_t i = 0, n = l.size(); i < n; ++i) {
            if (i > 0) out.append(", ");
            Value e = l.at(i);
            // Only scalar elements print: a list inside a list or a record fails.
            if (e.kind() == Value::Kind::List || e.kind() == Value::Kind::Record) return false;
            if (!printValue(e, out)) return false;
        }
        return true;
    }
    }
    return false;
}

} // namespace tmpl
