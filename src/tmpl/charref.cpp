// Character references inside attribute values (HTML Living Standard,
// 13.2.5.72 onwards, with the rule for references in attributes). Only what
// matters to the lexers is decoded exactly: numeric references, and named
// references that stand for ASCII characters. Any other named reference
// reaches the lexers as one opaque character (kOpaque): it is either a
// non-ASCII character or its own text, and the lexers refuse it wherever
// the two would differ.
#include <cstring>
#include <string_view>

#include "tmpl/scanner.h"

namespace tmpl {
namespace {

struct NamedRef {
    std::string_view name; // without "&" and ";"
    uint32_t first;
    uint32_t second; // 0 when the reference is one character
};

// Every named reference whose first character is ASCII.
constexpr NamedRef kAsciiRefs[] = {
    {"Tab", '\t', 0},         {"NewLine", '\n', 0},
    {"excl", '!', 0},         {"quot", '"', 0},
    {"QUOT", '"', 0},         {"num", '#', 0},
    {"dollar", '$', 0},       {"percnt", '%', 0},
    {"amp", '&', 0},          {"AMP", '&', 0},
    {"apos", '\'', 0},        {"lpar", '(', 0},
    {"rpar", ')', 0},         {"ast", '*', 0},
    {"midast", '*', 0},       {"plus", '+', 0},
    {"comma", ',', 0},        {"period", '.', 0},
    {"sol", '/', 0},          {"colon", ':', 0},
    {"semi", ';', 0},         {"lt", '<', 0},
    {"LT", '<', 0},           {"equals", '=', 0},
    {"gt", '>', 0},           {"GT", '>', 0},
    {"quest", '?', 0},        {"commat", '@', 0},
    {"lsqb", '[', 0},         {"lbrack", '[', 0},
    {"bsol", '\\', 0},        {"rsqb", ']', 0},
    {"rbrack", ']', 0},       {"Hat", '^', 0},
    {"lowbar", '_', 0},       {"UnderBar", '_', 0},
    {"grave", '`', 0},        {"DiacriticalGrave", '`', 0},
    {"lcub", '{', 0},         {"lbrace", '{', 0},
    {"verbar", '|', 0},       {"vert", '|', 0},
    {"VerticalLine", '|', 0}, {"rcub", '}', 0},
    {"rbrace", '}', 0},       {"fjlig", 'f', 'j'},
    {"nvlt", '<', 0x20D2},    {"nvgt", '>', 0x20D2},
    {"bne", '=', 0x20E5},
};

// Named references that may also appear without ";" and stand for ASCII.
constexpr std::string_view kLegacyAscii[] = {"amp", "AMP", "lt", "LT", "gt", "GT", "quot", "QUOT"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint32_t hexValue(char c) { return isDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>((c | 0x20) - 'a' + 10); }

// The character a numeric reference stands for, as far as the lexers care.
uint32_t numericChar(uint32_t v) {
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFD;
    if (v >= 0x80 && v <= 0x9F) return 0xFFFD; // mapped to other non-ASCII characters
    return v;
}

const NamedRef* findAscii(std::string_view name) {
    for (const NamedRef& r : kAsciiRefs) {
        if (r.name == name) return &r;
    }
    return nullptr;
}

} // namespace

bool Scanner::refByte(char ch, size_t p) {
    auto setValue = [&](uint32_t digit, uint32_t base) {
        uint64_t v = static_cast<uint64_t>(c_.refValue) * base + digit;
        c_.refValue = v > 0x110000 ? 0x110000 : static_cast<uint32_t>(v);
    };
    switch (c_.ref) {
    case RefState::None: // ch == '&'
        em_.hold(kOuter, p);
        c_.ref = RefState::Amp;
        c_.refLen = 0;
        c_.refValue = 0;
        return true;
    case RefState::Amp:
        if (ch == '#') return c_.ref = RefState::Hash, true;
        if (isAlnum(ch)) {
            c_.ref = RefState::Named;
            c_.refBuf[c_.refLen++] = ch;
            return true;
        }
        break;
    case RefState::Hash:
        if (ch == 'x' || ch == 'X') return c_.ref = RefState::HexStart, true;
        if (isDigit(ch)) {
            c_.ref = RefState::Dec;
            setValue(static_cast<uint32_t>(ch - '0'), 10);
            return true;
        }
        break;
    case RefState::HexStart:
        if (isHex(ch)) {
            c_.ref = RefState::Hex;
            setValue(hexValue(ch), 16);
            return true;
        }
        break;
    case RefState::Dec:
        if (isDigit(ch)) return setValue(static_cast<uint32_t>(ch - '0'), 10), true;
        if (ch == ';') return refFlush(p + 1, true);
        break;
    case RefState::Hex:
        if (isHex(ch)) return setValue(hexValue(ch), 16), true;
        if (ch == ';') return refFlush(p + 1, true);
        break;
    case RefState::Named:
        if (isAlnum(ch)) {
            if (c_.refLen < kRefMax) {
                c_.refBuf[c_.refLen++] = ch;
            } else {
                c_.refLen = kRefMax;
                c_.refValue = 1; // longer than any name
            }
            return true;
        }
        if (ch == ';') return refFlush(p + 1, true);
        if (ch == '=') c_.refValue = 2; // a legacy name before "=" stays text
        break;
    }
    // The reference ended before `ch`, which is read on its own.
    if (!refFlush(p, false)) return false;
    if (ch == '&') return refByte(ch, p);
    return innerChar(static_cast<unsigned char>(ch) < 0x80 ? static_cast<unsigned char>(ch) : 0xFFFD, p, p + 1);
}

// Ends the reference being read at `end` (`terminated`: by a ";" just before
// `end`) and feeds the lexers what it stands for.
bool Scanner::refFlush(size_t end, bool terminated) {
    size_t start = em_.held(kOuter);
    RefState s = c_.ref;
    char nameBuf[kRefMax];
    std::memcpy(nameBuf, c_.refBuf, c_.refLen);
    std::string_view name(nameBuf, c_.refLen);
    bool tooLong = s == RefState::Named && c_.refValue == 1;
    bool beforeEquals = s == RefState::Named && c_.refValue == 2;
    uint32_t value = c_.refValue;
    c_.ref = RefState::None;
    c_.refLen = 0;
    c_.refValue = 0;
    std::memset(c_.refBuf, 0, sizeof c_.refBuf);
    em_.release(kOuter);

    auto literal = [&] {
        // Not a reference: its bytes are themselves.
        for (size_t i = start; i < end; ++i) {
            if (!innerChar(static_cast<unsigned char>(em_.at(i)), i, i + 1)) return false;
        }
        return true;
    };
    switch (s) {
    case RefState::Amp:
    case RefState::Hash:
    case RefState::HexStart:
        return literal();
    case RefState::Dec:
    case RefState::Hex:
        return innerChar(numericChar(value), start, end);
    default:
        break;
    }
    if (!tooLong && terminated) {
        if (const NamedRef* r = findAscii(name)) {
            if (!innerChar(r->first, start, end)) return false;
            return r->second == 0 || innerChar(r->second, start, end);
        }
        return innerChar(kOpaque, start, end);
    }
    if (!tooLong && !beforeEquals) {
        for (std::string_view legacy : kLegacyAscii) {
            if (legacy == name) return innerChar(findAscii(name)->first, start, end);
        }
    }
    if (beforeEquals) {
        for (std::string_view legacy : kLegacyAscii) {
            if (legacy == name) return literal();
        }
    }
    return innerChar(kOpaque, start, end);
}

} // namespace tmpl
