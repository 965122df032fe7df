/*
 * Reads the tokens left over by the inline next(): integers, quoted strings, operators and
 * punctuation. By then next() has skipped spaces, set t.at, zeroed t.length and ruled out a name
 * or the closing delimiter. Each branch sets the kind and moves p_ past what it took, so a Bad
 * byte is stepped over; at the end of the text p_ stays put.
 */
#include "tmpl/lexer.h"

#include "tmpl/text_access.h"

namespace tmpl {

void TagLexer::nextOther(Token& t) {
    const char* p = p_;
    const char* const e = end_;
    if (p >= e) {
        t.kind = Tok::Bad;
        return;
    }
    const char c = *p;
    // A '-' joins the number when a digit follows directly: "-5" is one Integer of length 2, while
    // in "- 5" the '-' is Bad.
    if (isDigit(c) || (c == '-' && p + 1 < e && isDigit(p[1]))) {
        const char* q = p + 1;
        while (q < e && isDigit(*q))
            ++q;
        p_ = q;
        t.kind = Tok::Integer;
        t.length = static_cast<uint32_t>(q - p);
        return;
    }
    if (c == '"') {
        // The closing quote, stepping over each backslash and the byte after it.
        const size_t n = static_cast<size_t>(e - p);
        size_t i = 1;
        bool escapes = false;
        for (;;) {
            i = findEitherByte(p, i, n, '"', '\\');
            if (i >= n || p[i] == '"') break;
            escapes = true;
            i += 2;
            if (i >= n) break;
        }
        // A backslash as the last byte leaves i at n + 1, hence >= here and p_ set to e.
        if (i >= n) {
            p_ = e;
            t.kind = Tok::Bad;
            return;
        }
        t.kind = Tok::String;
        t.escapes = escapes;
        // For "ab" in quotes i is 3, so the length is 2 and p_ moves 4 bytes.
        t.length = static_cast<uint32_t>(i - 1);
        p_ = p + i + 1;
        return;
    }
    const bool eqNext = p + 1 < e && p[1] == '=';
    switch (c) {
    case '=':
        t.kind = eqNext ? Tok::Eq : Tok::Bad;
        p_ = p + (eqNext ? 2 : 1);
        return;
    case '!':
        t.kind = eqNext ? Tok::Ne : Tok::Bad;
        p_ = p + (eqNext ? 2 : 1);
        return;
    case '<':
        t.kind = eqNext ? Tok::Le : Tok::Lt;
        p_ = p + (eqNext ? 2 : 1);
        return;
    case '>':
        t.kind = eqNext ? Tok::Ge : Tok::Gt;
        p_ = p + (eqNext ? 2 : 1);
        return;
    case '.':
        t.kind = Tok::Dot;
        break;
    case '|':
        t.kind = Tok::Pipe;
        break;
    case '(':
        t.kind = Tok::LParen;
        break;
    case ')':
        t.kind = Tok::RParen;
        break;
    case ',':
        t.kind = Tok::Comma;
        break;
    default:
        t.kind = Tok::Bad;
        break;
    }
    p_ = p + 1;
}

} // namespace tmpl
