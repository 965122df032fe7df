/*
 * Classifies header-name bytes through a table built at compile time and uses it to put names in
 * canonical form. add stores a field under that form at the end of one vector, and set is del
 * followed by add. Lookups scan the vector from the front and compare names without regard to
 * case, so a name stored as given can still be found.
 */
#include "http/headers.h"

#include <algorithm>

#include "http/ascii.h"

namespace http {
namespace {

constexpr bool isTcharTable(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    switch (c) {
        case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
        case '-': case '.': case '^': case '_': case '`': case '|': case '~':
            return true;
        default:
            return false;
    }
}

struct TokenTable {
    bool t[256];
    constexpr TokenTable() : t() {
        for (int i = 0; i < 256; ++i) t[i] = isTcharTable(static_cast<unsigned char>(i));
    }
};
constexpr TokenTable kTokenTable;

}  // namespace

bool isTokenChar(unsigned char c) { return kTokenTable.t[c]; }

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!kTokenTable.t[c]) return false;
    return true;
}

std::string canonicalHeaderKey(std::string_view name) {
    std::string out(name);
    if (!isToken(name)) return out;
    bool upper = true;
    for (char& c : out) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // A letter after "-" starts a new word: "x-REQUEST-id" becomes "X-Request-Id".
        upper = c == '-';
    }
    return out;
}

// The pointer goes into fields_, so a change to the fields can invalidate it; the same holds for
// the views from get and values.
const std::string* Headers::find(std::string_view name) const {
    for (const auto& f : fields_)
        if (equalsIgnoreCase(f.name, name)) return &f.value;
    return nullptr;
}

std::string_view Headers::get(std::string_view name) const {
    const std::string* v = find(name);
    return v ? std::string_view(*v) : std::string_view();
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_)
        if (equalsIgnoreCase(f.name, name)) out.push_back(f.value);
    return out;
}

// The new field goes to the end, whatever place the old one had. name and value must not view this
// object's own fields, since del drops those before add copies them.
void Headers::set(std::string_view name, std::string_view value) {
    del(name);
    add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    fields_.push_back({canonicalHeaderKey(name), std::string(value)});
}

void Headers::del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const HeaderField& f) { return equalsIgnoreCase(f.name, name); }),
                  fields_.end());
}

}  // namespace http
