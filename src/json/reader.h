// File: reader.h
//
// The JSON reader: a pull reader over strict RFC 8259 text that hands out one
// token at a time, so callers fill their own types without a document tree.
// It reads either a stream (a ByteSource, e.g. a request body, taken as it
// arrives in pieces of at most kBufferSize bytes) or a buffer already in memory.
//
// Guarantees:
//   - Syntax is checked as the text is read: whitespace is only space, tab,
//     CR and LF; no comments, trailing commas or single quotes; numbers have
//     no "+" and no leading zeros; strings hold no raw byte below 0x20 and only
//     the escapes of RFC 8259 §7. A byte-order mark is not whitespace.
//   - At most kMaxDepth arrays and objects are open at once, counting every
//     level (skipped values included); opening one more is an error.
//   - Nothing recurses: the open containers are one bit each in a fixed
//     array, so reading any text takes the same small amount of stack.
//   - Strings come out as valid UTF-8: escapes are resolved, a surrogate pair
//     escape gives one character, any other surrogate escape gives U+FFFD,
//     and every byte that does not begin a valid UTF-8 sequence gives U+FFFD.
//   - Reading stops where the top-level value ends: after its closing
//     bracket or brace, its closing quote, the last letter of a literal, or
//     the last byte of a number. The reader never asks the source for a byte
//     past that point, with one exception: a number ends at the first byte
//     that cannot continue it, so a top-level number needs one byte (or the
//     end of input) after it. Nothing after the value is consumed unless
//     finish() is called.
//   - After an error every call returns Token::Error; error() says why.
//   - The typed calls (nextKey, nextString, nextNumber) answer exactly what
//     next() would; they are quicker for the token they name.
//
//   json::Reader rd(text);
//   for (json::Token t = rd.next(); t != json::Token::End; t = rd.next()) {
//       if (t == json::Token::Error) return false;
//       ...
//   }
//   return rd.finish();  // whole-buffer use: only whitespace may follow
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader_bytes.h"
#include "text/byte_search.h"

namespace json {

// Most arrays and objects that may be open at once.
inline constexpr int kMaxDepth = 10000;

// A stream of bytes to read JSON from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `n` (> 0) bytes into `buf`. Returns the number read (> 0),
    // 0 at the end of the stream, or -1 when the stream failed. May wait for
    // bytes to arrive. Not called again after it returned 0 or -1.
    virtual long read(char* buf, size_t n) = 0;
};

// What next() read.
enum class Token : uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,    // a member name; text() holds it decoded; the ":" is consumed
    String, // text() holds it decoded
    Number, // text() holds its literal, e.g. "-12.5e3"
    True,
    False,
    Null,
    End,   // the top-level value is complete; nothing more was read
    Error, // see error()
};

// Why reading failed.
enum class ReadError : uint8_t {
    None,
    EmptyInput,    // the input ended before any value began (only whitespace)
    UnexpectedEnd, // the input ended inside the value
    Syntax,        // a byte that cannot stand where it is
    TooDeep,       // more than kMaxDepth arrays and objects open
    SourceFailed,  // the ByteSource reported a failure
    TrailingData,  // finish(): something other than whitespace after the value
};

class Reader {
  public:
    // Bytes asked of a ByteSource at once.
    static constexpr size_t kBufferSize = 4096;

    // Reads from `source`, which must outlive the reader.
    explicit Reader(ByteSource& source);
    // Reads from `buffer`, which must outlive the reader.
    explicit Reader(std::string_view buffer);
    explicit Reader(const char* text) : Reader(std::string_view(text)) {}
    // A temporary string would be gone before the first read.
    explicit Reader(std::string&&) = delete;

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Reads the next token of the one top-level value. Returns End once that
    // value is complete (and on every later call), Error on failure.
    Token next();
    // next() for a caller that knows what usually comes: each returns what
    // next() would return and leaves the reader as next() would, and is
    // quicker when the token is the one it names. nextKey() expects a
    // member name (inside an object, after its "{" or a member's value),
    // nextString() and nextNumber() a value of their kind (after a name, or
    // an array's "[" or element).
    Token nextKey();
    Token nextString();
    Token nextNumber();

    // The decoded text of the last Key or String, or the literal of the last
    // Number; valid until the next call. It points into the input itself
    // when the input spells it out as it is (no escape, no byte replaced,
    // all of it at hand), else into the reader's own copy.
    std::string_view text() const { return view_; }
    // True when text() is the reader's own copy; false when it is empty or a
    // view of the input (for the buffer form, of the caller's buffer).
    bool textIsCopy() const { return !view_.empty() && view_.data() == text_.data(); }
    // Stores the text of the last Key, String or Number in `dst`, taking
    // over the reader's copy when there is one; text() is empty afterwards.
    void moveText(std::string& dst) {
        if (textIsCopy()) {
            dst.swap(text_);
        } else {
            dst.assign(view_);
        }
        text_.clear();
        view_ = {};
    }

    // Right after a Number: true when its literal is an integer in the
    // signed 64-bit range, as integerValue() judges it; stores it in `out`.
    // Leaves `out` untouched otherwise.
    bool integer(int64_t& out) const {
        if (!isInteger_) return false;
        out = integer_;
        return true;
    }

    // Right after a Key: reads the member's whole value without keeping its
    // text. False on error.
    bool skipValue();
    // Right after BeginObject or BeginArray: reads up to and including the
    // matching EndObject or EndArray. False on error.
    bool skipContainer();

    // After End: reads the rest of the input and succeeds when it is only
    // whitespace (the whole-buffer use). Fails with TrailingData otherwise,
    // or with the value's own error when it was not complete.
    bool finish();

    ReadError error() const { return err_; }
    // Input bytes consumed so far; after End, the offset just past the value.
    uint64_t consumed() const { return base_ + static_cast<uint64_t>(p_ - origin_); }
    // Arrays and objects open now.
    int depth() const { return depth_; }

  private:
    // What may come next: Key is a member name after a comma, where the
    // object may not close.
    enum class Expect : uint8_t { Value, ValueOrClose, KeyOrClose, Key, CommaOrClose, Done, Failed };

    bool ensure(size_t n) { return static_cast<size_t>(end_ - p_) >= n || fill(n); }
    bool fill(size_t n);
    int peekNonSpace();
    int peekAfterFill();
    Token fail(ReadError e);
    Token failEnd();
    Token readValue(int c);
    Token readKey(int c);
    Token open(bool object);
    Token close();
    // close() of the byte at `p`, the innermost container's closing byte.
    Token closeAt(const char* p) {
        p_ = p;
        return close();
    }
    Token scalarDone(Token t) {
        expect_ = depth_ == 0 ? Expect::Done : Expect::CommaOrClose;
        return t;
    }
    const char* valueStart(bool& close);
    bool readString();
    bool readStringRest(const char* start);
    bool readEscape();
    bool readHex4(size_t at, unsigned& v);
    bool readNumber();
    bool readNumberAtHand();
    bool readLiteral(std::string_view word);

    ByteSource* source_ = nullptr; // null for the buffer form
    const char* origin_;           // where offset base_ lies: buf_ or the caller's buffer
    const char* p_;                // next unread byte
    const char* end_;              // end of the bytes at hand
    uint64_t base_ = 0;            // input offset of origin_
    bool sourceDone_ = false;      // the source returned 0 or -1
    bool sourceFailed_ = false;    // ... and it was -1
    bool started_ = false;         // a value has begun
    bool keep_ = true;             // store the text of strings and numbers
    Expect expect_ = Expect::Value;
    ReadError err_ = ReadError::None;
    int depth_ = 0;         // 0 .. kMaxDepth
    bool inObject_ = false; // the innermost open container is an object
    std::string_view view_; // what text() gives: into the input or into text_
    std::string text_;      // decoded text that could not be a view
    int64_t integer_ = 0;   // the last Number, when isInteger_
    bool isInteger_ = false;
    // Bit i set: the container at depth i (0-based) is an object, else an array.
    uint64_t kinds_[(kMaxDepth + 63) / 64];
    char buf_[kBufferSize];
};

// The typed calls read their token here, inlined in the caller, when it and
// what leads to it are at hand and plain: whitespace and a comma before it,
// a name without escapes or non-ASCII bytes with its colon right after it,
// the close of an object after a member or of an array after an element, a
// string value (whose run beyond a plain one goes on in readStringRest), a
// plain integer with the byte after it. Anything else is left whole to next(), which then reads from where the
// typed call began.

[[gnu::always_inline]] inline Token Reader::nextKey() {
    const char* p = p_;
    if (expect_ == Expect::CommaOrClose && inObject_) {
        p = bytes::skipSpace(origin_, p, end_);
        if (p == end_ || *p != ',') return p != end_ && *p == '}' ? closeAt(p) : next();
        ++p;
    } else if (expect_ != Expect::KeyOrClose && expect_ != Expect::Key) {
        return next();
    }
    p = bytes::skipSpace(origin_, p, end_);
    if (p == end_ || *p != '"') return next();
    const char* start = p + 1;
    const char* stop = text::findIn(origin_, start, end_, bytes::kStringStops);
    if (end_ - stop < 2 || stop[0] != '"' || stop[1] != ':') return next();
    view_ = std::string_view(start, static_cast<size_t>(stop - start));
    p_ = stop + 2;
    expect_ = Expect::Value;
    return Token::Key;
}

// Where the value a typed call reads would begin, past a comma before an
// array element, or the array's closing bracket after an element, with
// `close` set; null when neither is at hand.
[[gnu::always_inline]] inline const char* Reader::valueStart(bool& close) {
    const char* p = p_;
    if (expect_ == Expect::CommaOrClose && !inObject_) {
        p = bytes::skipSpace(origin_, p, end_);
        if (p == end_) return nullptr;
        if (*p == ']') {
            close = true;
            return p;
        }
        if (*p != ',') return nullptr;
        ++p;
    } else if (expect_ != Expect::Value && expect_ != Expect::ValueOrClose) {
        return nullptr;
    }
    p = bytes::skipSpace(origin_, p, end_);
    return p == end_ ? nullptr : p;
}

[[gnu::always_inline]] inline Token Reader::nextString() {
    bool close = false;
    const char* p = valueStart(close);
    if (close) return closeAt(p);
    if (p == nullptr || *p != '"') return next();
    started_ = true;
    const char* start = p + 1;
    const char* stop = text::findIn(origin_, start, end_, bytes::kStringStops);
    if (stop < end_ && *stop == '"') {
        view_ = std::string_view(start, static_cast<size_t>(stop - start));
        p_ = stop + 1;
        return scalarDone(Token::String);
    }
    p_ = stop;
    return readStringRest(start) ? scalarDone(Token::String) : Token::Error;
}

[[gnu::always_inline]] inline Token Reader::nextNumber() {
    bool close = false;
    const char* p = valueStart(close);
    if (close) return closeAt(p);
    if (p == nullptr || (*p != '-' && !bytes::isDigit(*p))) return next();
    const char* at = p_;
    p_ = p;
    if (!readNumberAtHand()) {
        p_ = at;
        return next();
    }
    started_ = true;
    return scalarDone(Token::Number);
}

// A plain integer, the usual number, when it and the byte after it are at
// hand: its value is worked out as its digits are passed. False, with
// nothing consumed, for any other number.
[[gnu::always_inline]] inline bool Reader::readNumberAtHand() {
    const char* p = p_;
    if (*p == '-') ++p;
    const char* digits = p;
    if (p == end_ || *p < '1' || *p > '9') return false;
    uint64_t v = 0;
    while (p < end_ && bytes::isDigit(*p)) {
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    if (p == end_ || *p == '.' || *p == 'e' || *p == 'E') return false;
    if (keep_) {
        view_ = std::string_view(p_, static_cast<size_t>(p - p_));
        // Nineteen digits always fit in 64 unsigned bits.
        constexpr uint64_t kMaxPositive = 9223372036854775807ULL;
        const bool negative = digits != p_;
        isInteger_ = p - digits <= 19 && v <= kMaxPositive + (negative ? 1 : 0);
        if (isInteger_) integer_ = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    }
    p_ = p;
    return true;
}

// True when `literal`, a JSON number as text() gives it, is an integer (no
// fraction, no exponent) within the signed 64-bit range; stores it in `out`.
// Leaves `out` untouched otherwise.
bool integerValue(std::string_view literal, int64_t& out);

} // namespace json
