// File: headers.h
//
// The header map of requests and responses. Names are kept in canonical
// form ("content-type" becomes "Content-Type") so that lookups ignore letter
// case the way HTTP field names do (RFC 9110 §5.1); names that are not tokens
// are kept as given. Values keep their order of arrival.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// True when `c` is a tchar of RFC 9110 §5.6.2.
bool isTokenChar(unsigned char c);
// True when `s` is a non-empty token.
bool isToken(std::string_view s);

// Upper-cases the first letter and every letter after "-", lower-cases the
// rest. A name that is not a token is returned unchanged.
std::string canonicalHeaderKey(std::string_view name);

struct HeaderField {
    std::string name;  // canonical form
    std::string value;
};

class Headers {
  public:
    // First value of `name`, or nullptr when absent.
    const std::string* find(std::string_view name) const;
    // First value of `name`, or "" when absent.
    std::string_view get(std::string_view name) const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    // Every value of `name`, in order.
    std::vector<std::string_view> values(std::string_view name) const;

    // Replaces every value of `name` by `value`.
    void set(std::string_view name, std::string_view value);
    // Adds one more value of `name`.
    void add(std::string_view name, std::string_view value);
    // Removes every value of `name`.
    void del(std::string_view name);
    // Appends a field whose name is already canonical (parser fast path).
    void addCanonical(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

    const std::vector<HeaderField>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

  private:
    std::vector<HeaderField> fields_;
};

}  // namespace http
