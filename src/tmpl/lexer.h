// File: lexer.h
//
// Tokens inside a {{ }} or {% %} tag: names, string and integer literals,
// comparison operators, "|", parentheses, "," and ".". Private to the
// template engine; the parser reads them one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tmpl {

enum class Tok : uint8_t { End, Name, String, Integer, Eq, Ne, Lt, Le, Gt, Ge, Pipe, LParen, RParen, Comma, Dot, Bad };

struct Token {
    Tok kind = Tok::End;
    std::string_view text; // Name: the name; String: the raw body between quotes; Integer: the digits
    size_t offset = 0;     // in the template source
};

class TagLexer {
  public:
    // `body` is the text between the tag's delimiters, starting at `base` in the source.
    TagLexer(std::string_view body, size_t base) : s_(body), base_(base) {}

    // The next token; End at the end of the body, Bad for a character or
    // an unterminated string that starts no token.
    Token next() {
        Token t;
        next(t);
        return t;
    }
    // The same, written into `t`.
    void next(Token& t);

  private:
    std::string_view s_;
    size_t base_;
    size_t pos_ = 0;
};

} // namespace tmpl
