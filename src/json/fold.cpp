/*
 * Walks a UTF-8 text and an ASCII name in step, folding one character of each at a time and
 * stopping at the first mismatch.
 */
#include "json/fold.h"

#include "text/utf8.h"

namespace json {
namespace {

unsigned char lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

} // namespace

bool equalFoldAscii(std::string_view text, std::string_view asciiName) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    for (char nameChar : asciiName) {
        if (i == n) return false;
        const unsigned char want = lowerAscii(static_cast<unsigned char>(nameChar));
        unsigned char got;
        if (p[i] < 0x80) {
            got = lowerAscii(p[i]);
            ++i;
        } else {
            // The only non-ASCII characters whose simple folding is ASCII.
            char32_t cp = 0;
            size_t len = text::decodeUtf8(p + i, n - i, cp);
            if (len != 0 && cp == 0x017F) {
                got = 's';
            } else if (len != 0 && cp == 0x212A) {
                got = 'k';
            } else {
                return false;
            }
            // U+212A takes 3 bytes of text for one "k" of the name, so the sizes may differ in a
            // match and can't be compared up front.
            i += len;
        }
        if (got != want) return false;
    }
    // Text left over after the name is no match: "idx" against "id" ends with i = 2, n = 3.
    return i == n;
}

} // namespace json
