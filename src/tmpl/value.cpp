/*
 * Appends a value's printed text to the caller's string, choosing the form by kind; a list prints
 * by calling the same function for each scalar element, so recursion goes one level deep at most.
 */
#include "tmpl/value.h"

#include <charconv>

namespace tmpl {

bool printValue(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Value::Kind::String:
        out.append(v.str());
        return true;
    case Value::Kind::Integer: {
        // The longest int64_t, -9223372036854775808, takes 20 characters, so 24 bytes suffice and
        // the error code needs no check.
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
