// The reader's token loop, its typed calls, numbers and literals. Strings
// beyond a plain run at hand are read in reader_string.cpp.
#include "json/reader.h"

#include <cstring>

#include "json/reader_bytes.h"
#include "text/byte_search.h"

namespace json {
namespace {

using bytes::isDigit;
using bytes::kStringStops;
using bytes::skipSpace;

} // namespace

Reader::Reader(ByteSource& source) : source_(&source), origin_(buf_), p_(buf_), end_(buf_) {}

Reader::Reader(std::string_view buffer)
    : origin_(buffer.data()), p_(buffer.data()), end_(buffer.data() + buffer.size()), sourceDone_(true) {}

// Makes at least `n` unread bytes available, keeping the unread ones. False
// when the input ends (or fails) first; the bytes at hand stay readable.
bool Reader::fill(size_t n) {
    if (sourceDone_) return false;
    size_t have = static_cast<size_t>(end_ - p_);
    base_ += static_cast<uint64_t>(p_ - origin_);
    if (have != 0 && p_ != buf_) std::memmove(buf_, p_, have);
    p_ = buf_;
    end_ = buf_ + have;
    while (have < n) {
        long got = source_->read(buf_ + have, kBufferSize - have);
        if (got <= 0) {
            sourceDone_ = true;
            sourceFailed_ = got < 0;
            return false;
        }
        have += static_cast<size_t>(got);
        end_ = buf_ + have;
    }
    return true;
}

// The next byte that is not whitespace, left unread; -1 at the end of input.
[[gnu::always_inline]] inline int Reader::peekNonSpace() {
    p_ = skipSpace(origin_, p_, end_);
    if (p_ < end_) return static_cast<unsigned char>(*p_);
    return peekAfterFill();
}

// peekNonSpace once the bytes at hand are used up.
int Reader::peekAfterFill() {
    for (;;) {
        if (!fill(1)) return -1;
        p_ = skipSpace(origin_, p_, end_);
        if (p_ < end_) return static_cast<unsigned char>(*p_);
    }
}

Token Reader::fail(ReadError e) {
    if (err_ == ReadError::None) err_ = e;
    expect_ = Expect::Failed;
    return Token::Error;
}

Token Reader::failEnd() {
    if (sourceFailed_) return fail(ReadError::SourceFailed);
    return fail(started_ ? ReadError::UnexpectedEnd : ReadError::EmptyInput);
}

// Each token is read by the one call of readKey or readValue at the end.
Token Reader::next() {
    int c = 0;
    bool key = false;
    switch (expect_) {
    case Expect::Failed:
        return Token::Error;
    case Expect::Done:
        return Token::End;
    case Expect::Value:
        c = peekNonSpace();
        break;
    case Expect::ValueOrClose:
        c = peekNonSpace();
        if (c == ']') return close();
        break;
    case Expect::KeyOrClose:
        c = peekNonSpace();
        if (c == '}') return close();
        key = true;
        break;
    case Expect::Key:
        c = peekNonSpace();
        key = true;
        break;
    case Expect::CommaOrClose:
        c = peekNonSpace();
        if (c != ',') {
            if (c == (inObject_ ? '}' : ']')) return close();
            return c < 0 ? failEnd() : fail(ReadError::Syntax);
        }
        ++p_;
        expect_ = inObject_ ? Expect::Key : Expect::Value;
        c = peekNonSpace();
        key = inObject_;
        break;
    }
    return key ? readKey(c) : readValue(c);
}

Token Reader::open(bool object) {
    if (depth_ >= kMaxDepth) return fail(ReadError::TooDeep);
    uint64_t bit = uint64_t{1} << (depth_ & 63);
    if (object) {
        kinds_[depth_ >> 6] |= bit;
    } else {
        kinds_[depth_ >> 6] &= ~bit;
    }
    ++depth_;
    inObject_ = object;
    ++p_;
    expect_ = object ? Expect::KeyOrClose : Expect::ValueOrClose;
    return object ? Token::BeginObject : Token::BeginArray;
}

// Consumes the closing byte at p_ of the innermost container.
Token Reader::close() {
    const bool object = inObject_;
    ++p_;
    --depth_;
    if (depth_ == 0) {
        expect_ = Expect::Done;
    } else {
        const int top = depth_ - 1;
        inObject_ = (kinds_[top >> 6] >> (top & 63)) & 1;
        expect_ = Expect::CommaOrClose;
    }
    return object ? Token::EndObject : Token::EndArray;
}

[[gnu::always_inline]] inline Token Reader::readKey(int c) {
    if (c < 0) return failEnd();
    if (c != '"') return fail(ReadError::Syntax);
    ++p_;
    if (!readString()) return Token::Error;
    if (p_ < end_ && *p_ == ':') {
        ++p_;
        expect_ = Expect::Value;
        return Token::Key;
    }
    // A name viewed in buf_ is copied before a refill moves what it shows.
    p_ = skipSpace(origin_, p_, end_);
    if (p_ == end_ && keep_ && !sourceDone_ && view_.data() != text_.data()) {
        text_.assign(view_);
        view_ = text_;
    }
    c = peekNonSpace();
    if (c != ':') return c < 0 ? failEnd() : fail(ReadError::Syntax);
    ++p_;
    expect_ = Expect::Value;
    return Token::Key;
}

[[gnu::always_inline]] inline Token Reader::readValue(int c) {
    if (c < 0) return failEnd();
    started_ = true;
    switch (c) {
    case '{':
        return open(true);
    case '[':
        return open(false);
    case '"':
        ++p_;
        return readString() ? scalarDone(Token::String) : Token::Error;
    case 't':
        return readLiteral("true") ? scalarDone(Token::True) : Token::Error;
    case 'f':
        return readLiteral("false") ? scalarDone(Token::False) : Token::Error;
    case 'n':
        return readLiteral("null") ? scalarDone(Token::Null) : Token::Error;
    default:
        if (c == '-' || isDigit(c)) return readNumberAtHand() || readNumber() ? scalarDone(Token::Number) : Token::Error;
        return fail(ReadError::Syntax);
    }
}

// p_ is just past the opening quote; on success just past the closing one.
// A plain run up to the closing quote, the common case, becomes a view of
// the input here; anything else goes on in readStringRest.
[[gnu::always_inline]] inline bool Reader::readString() {
    const char* start = p_;
    // The bytes from the string's start to the end of those at hand are searched.
    const char* stop = text::findIn(start, start, end_, kStringStops);
    if (stop < end_ && *stop == '"') {
        if (keep_) view_ = std::string_view(start, static_cast<size_t>(stop - start));
        p_ = stop + 1;
        return true;
    }
    p_ = stop;
    return readStringRest(start);
}

// RFC 8259 §6: -? (0 | [1-9][0-9]*) (.[0-9]+)? ([eE][+-]?[0-9]+)?
// Any number, read from its start; the integer value comes from the
// literal through integerValue(). The literal is a view of the input unless
// a refill comes first; then what was read so far is copied into text_
// before the buffer moves.
bool Reader::readNumber() {
    const char* start = p_;
    bool copying = false;
    auto peek = [&]() -> int {
        if (p_ < end_) return static_cast<unsigned char>(*p_);
        if (!copying && !sourceDone_) {
            if (keep_) text_.assign(start, static_cast<size_t>(p_ - start));
            copying = true;
        }
        return ensure(1) ? static_cast<unsigned char>(*p_) : -1;
    };
    auto take = [&]() {
        if (copying && keep_) text_.push_back(*p_);
        ++p_;
    };
    auto needDigit = [this](int c) {
        if (isDigit(c)) return true;
        if (c < 0) {
            failEnd();
        } else {
            fail(ReadError::Syntax);
        }
        return false;
    };
    int c = peek();
    if (c == '-') {
        take();
        c = peek();
    }
    if (!needDigit(c)) return false;
    if (c == '0') {
        take();
        c = peek();
    } else {
        do {
            take();
            c = peek();
        } while (isDigit(c));
    }
    if (c == '.') {
        take();
        c = peek();
        if (!needDigit(c)) return false;
        do {
            take();
            c = peek();
        } while (isDigit(c));
    }
    if (c == 'e' || c == 'E') {
        take();
        c = peek();
        if (c == '+' || c == '-') {
            take();
            c = peek();
        }
        if (!needDigit(c)) return false;
        do {
            take();
            c = peek();
        } while (isDigit(c));
    }
    if (keep_) {
        view_ = copying ? std::string_view(text_) : std::string_view(start, static_cast<size_t>(p_ - start));
        isInteger_ = integerValue(view_, integer_);
    }
    return true;
}

bool Reader::readLiteral(std::string_view word) {
    for (char want : word) {
        if (!ensure(1)) {
            failEnd();
            return false;
        }
        if (*p_ != want) {
            fail(ReadError::Syntax);
            return false;
        }
        ++p_;
    }
    return true;
}

bool Reader::skipValue() {
    const bool saved = keep_;
    keep_ = false;
    const int base = depth_;
    Token t = next();
    bool ok = t != Token::Error;
    while (ok && depth_ > base)
        ok = next() != Token::Error;
    keep_ = saved;
    return ok;
}

bool Reader::skipContainer() {
    const bool saved = keep_;
    keep_ = false;
    const int target = depth_ - 1;
    bool ok = err_ == ReadError::None;
    while (ok && depth_ > target)
        ok = next() != Token::Error;
    keep_ = saved;
    return ok;
}

bool Reader::finish() {
    const bool saved = keep_;
    keep_ = false;
    bool ok = err_ == ReadError::None;
    while (ok && expect_ != Expect::Done)
        ok = next() != Token::Error;
    keep_ = saved;
    if (!ok) return false;
    int c = peekNonSpace();
    if (c >= 0) {
        fail(ReadError::TrailingData);
        return false;
    }
    if (sourceFailed_) {
        fail(ReadError::SourceFailed);
        return false;
    }
    return true;
}

bool integerValue(std::string_view literal, int64_t& out) {
    const bool negative = !literal.empty() && literal[0] == '-';
    std::string_view digits = literal.substr(negative ? 1 : 0);
    // Nineteen digits always fit in 64 unsigned bits; a JSON integer has no
    // leading zeros, so twenty or more are out of range.
    if (digits.empty() || digits.size() > 19) return false;
    uint64_t v = 0;
    for (char c : digits) {
        if (!isDigit(c)) return false; // a fraction or an exponent
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    constexpr uint64_t kMaxPositive = 9223372036854775807ULL;
    if (negative) {
        if (v > kMaxPositive + 1) return false;
        out = v == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(v);
    } else {
        if (v > kMaxPositive) return false;
        out = static_cast<int64_t>(v);
    }
    return true;
}

} // namespace json
