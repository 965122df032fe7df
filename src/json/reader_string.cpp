// The reader's general string reading: escapes, non-ASCII text and strings
// cut by a refill (the plain run at hand is read in reader.cpp).
#include "json/reader.h"

#include "json/reader_bytes.h"
#include "text/byte_search.h"
#include "text/utf8.h"

namespace json {
namespace {

using bytes::kStringStops;

int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes of the UTF-8 sequence that `lead` (>= 0x80) would begin; 1 when it
// begins none, so that no lookahead is asked for.
size_t sequenceLength(unsigned char lead) {
    if (lead < 0xC2) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 1;
}

} // namespace

// The string began at `start`; p_ is at a byte that ends a plain run, or at
// end_.
bool Reader::readStringRest(const char* start) {
    // Plain runs and valid sequences, all at hand, make a view of the input.
    for (;;) {
        if (p_ == end_) break;
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            if (keep_) view_ = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (c < 0x80) break;
        const size_t need = sequenceLength(c);
        if (need == 1 || static_cast<size_t>(end_ - p_) < need) break;
        char32_t cp;
        const size_t len = text::decodeUtf8(reinterpret_cast<const unsigned char*>(p_), need, cp);
        if (len == 0) break;
        p_ = text::findIn(p_ + len, p_ + len, end_, kStringStops);
    }
    // The rest is decoded into text_, after the part already passed.
    if (keep_) text_.assign(start, static_cast<size_t>(p_ - start));
    for (;;) {
        const char* run = p_;
        p_ = text::findIn(p_, p_, end_, kStringStops);
        if (keep_ && p_ != run) text_.append(run, static_cast<size_t>(p_ - run));
        if (p_ == end_) {
            if (!fill(1)) {
                failEnd();
                return false;
            }
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            if (keep_) view_ = text_;
            return true;
        }
        if (c == '\\') {
            if (!readEscape()) return false;
            continue;
        }
        if (c < 0x20) {
            fail(ReadError::Syntax);
            return false;
        }
        // Non-ASCII: keep a valid sequence, replace a byte that begins none.
        // Continuation bytes are fetched one at a time and only while they
        // could continue the sequence, so the lookahead never passes the
        // closing quote; at the end of input the bytes at hand are judged.
        const size_t need = sequenceLength(c);
        for (size_t k = 1; k < need; ++k) {
            if (!ensure(k + 1) || (static_cast<unsigned char>(p_[k]) & 0xC0) != 0x80) break;
        }
        char32_t cp;
        size_t len = text::decodeUtf8(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_), cp);
        if (len == 0) {
            if (keep_) text_.append(text::kReplacementUtf8);
            ++p_;
        } else {
            if (keep_) text_.append(p_, len);
            p_ += len;
        }
    }
}

// Reads four hex digits at p_[at] .. p_[at + 3] into `v`.
bool Reader::readHex4(size_t at, unsigned& v) {
    v = 0;
    for (size_t k = 0; k < 4; ++k) {
        if (!ensure(at + k + 1)) {
            failEnd();
            return false;
        }
        int d = hexDigit(static_cast<unsigned char>(p_[at + k]));
        if (d < 0) {
            fail(ReadError::Syntax);
            return false;
        }
        v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
}

// p_ is at a backslash inside a string (RFC 8259 §7).
bool Reader::readEscape() {
    if (!ensure(2)) {
        failEnd();
        return false;
    }
    char out;
    switch (p_[1]) {
    case '"':
        out = '"';
        break;
    case '\\':
        out = '\\';
        break;
    case '/':
        out = '/';
        break;
    case 'b':
        out = '\b';
        break;
    case 'f':
        out = '\f';
        break;
    case 'n':
        out = '\n';
        break;
    case 'r':
        out = '\r';
        break;
    case 't':
        out = '\t';
        break;
    case 'u': {
        unsigned u;
        if (!readHex4(2, u)) return false;
        p_ += 6;
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate counts only with a low surrogate escape
            // right after it; otherwise it stands alone and the bytes
            // that follow are read as usual.
            cp = text::kReplacementChar;
            if (ensure(1) && p_[0] == '\\' && ensure(2) && p_[1] == 'u') {
                unsigned lo = 0;
                size_t k = 2;
                for (; k < 6 && ensure(k + 1); ++k) {
                    int d = hexDigit(static_cast<unsigned char>(p_[k]));
                    if (d < 0) break;
                    lo = lo * 16 + static_cast<unsigned>(d);
                }
                if (k == 6 && lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    p_ += 6;
                }
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = text::kReplacementChar;
        }
        if (keep_) text::appendUtf8(text_, cp);
        return true;
    }
    default:
        fail(ReadError::Syntax);
        return false;
    }
    if (keep_) text_.push_back(out);
    p_ += 2;
    return true;
}

} // namespace json
