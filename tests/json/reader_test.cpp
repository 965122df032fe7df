/*
 * Checks json::Reader by turning its tokens into short text and comparing that with what is
 * expected. The same input is read from a buffer and through a ChunkSource that cuts it into small
 * pieces, because results must not depend on where a refill falls. A caller pulls tokens until End
 * or Error and reads text() for the current token; finish() also demands that nothing but
 * whitespace follows the value. Later tests cover the typed calls, how far the reader looks ahead,
 * nesting limits, skipping and integer conversion.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/chunk_source.h"

namespace {

using json::ReadError;
using json::Token;
using testing_support::ChunkSource;

// Which call reads each token: next(), one of the typed calls, or all
// four in turn.
enum class Call { Next, Key, String, Number, InTurn };

// A typed call names the token the caller hopes for, not one it is sure to get: nextKey() at a
// number still returns Number. That lets dump() use any of them at any place.
Token read(json::Reader& rd, Call call, size_t index) {
    // The cast relies on the first four enumerators having the values 0 to 3, so InTurn must stay
    // last. Index 5, for example, gives 5 % 4 = 1, which is Key.
    if (call == Call::InTurn) call = static_cast<Call>(index % 4);
    switch (call) {
    case Call::Key:
        return rd.nextKey();
    case Call::String:
        return rd.nextString();
    case Call::Number:
        return rd.nextNumber();
    default:
        return rd.next();
    }
}

// The tokens of one value as short text, ending in "!" plus the error number
// on failure: {"a":[1,"x"]} gives `{ k:a [ n:1 s:x ] }`.
std::string dump(json::Reader& rd, Call call = Call::Next) {
    std::string out;
    // The index counts tokens and drives the InTurn rotation. The loop leaves on End or Error, so
    // it depends on the reader reaching one of them.
    for (size_t index = 0;; ++index) {
        Token t = read(rd, call, index);
        if (t == Token::End) return out;
        // The separator goes in before the token, so nothing trails at the end and an error after
        // other tokens reads as "[ n:1 !3".
        if (!out.empty()) out += ' ';
        switch (t) {
        case Token::BeginObject:
            out += '{';
            break;
        case Token::EndObject:
            out += '}';
            break;
        case Token::BeginArray:
            out += '[';
            break;
        case Token::EndArray:
            out += ']';
            break;
        case Token::Key:
            // text() belongs to the current token, so it is copied before the next call.
            out += "k:" + std::string(rd.text());
            break;
        case Token::String:
            out += "s:" + std::string(rd.text());
            break;
        case Token::Number:
            out += "n:" + std::string(rd.text());
            break;
        case Token::True:
            out += "true";
            break;
        case Token::False:
            out += "false";
            break;
        case Token::Null:
            out += "null";
            break;
        case Token::Error:
            // A failed read keeps the tokens that came before it, so comparing two dumps also
            // compares how far each reader got.
            return out + "!" + std::to_string(static_cast<int>(rd.error()));
        case Token::End:
            break;
        }
    }
}

// The value alone is read: dump() stops at End and does not call finish(), so data after the value
// goes unnoticed here, unlike in readWhole().
std::string dumpBuffer(std::string_view text, Call call = Call::Next) {
    json::Reader rd(text);
    return dump(rd, call);
}

// The source is declared before the reader that refers to it, so it is destroyed after it. A chunk
// of 1 puts a refill between any two bytes.
std::string dumpStream(const std::string& text, size_t chunk, Call call = Call::Next) {
    ChunkSource src(text, chunk);
    json::Reader rd(src);
    return dump(rd, call);
}

// Reads the whole buffer as one value; the error, None on success.
ReadError readWhole(std::string_view text) {
    // Calling finish() without a single next() makes it read the value itself and then the rest of
    // the input. Its result can be ignored because error() tells success from the kinds of
    // failure.
    json::Reader rd(text);
    rd.finish();
    return rd.error();
}

// With depth 2, "[", "]" and "0" this gives [[0]]. An empty close leaves the containers open, and
// an open text such as {"a":[ adds two levels per repeat.
std::string nested(int depth, std::string_view open, std::string_view close, std::string_view inner = "") {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    s += inner;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(Reader, TokenizesValues) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"false", "false"},
        {"-12.5e+3", "n:-12.5e+3"},
        {"\"hi\"", "s:hi"},
        {"[]", "[ ]"},
        {"{}", "{ }"},
        {R"({"a":[1,"x",{"b":null}],"c":false})", "{ k:a [ n:1 s:x { k:b null } ] k:c false }"},
        {" {\n\t\"a\" :\r 1 , \"b\" : [ ] } ", "{ k:a n:1 k:b [ ] }"},
        {"[[[]],[]]", "[ [ [ ] ] [ ] ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dumpBuffer(c.in), c.want);
        // The second check makes sure the whitespace around a value is also accepted by finish().
        EXPECT_EQ(readWhole(c.in), ReadError::None);
    }
}

// The reader judges syntax and not meaning: 1e999 is a valid number whatever its range, a repeated
// key is no error, and a raw 0x7F is allowed in a string because JSON bars only the control
// characters below 0x20.
TEST(Reader, AcceptsStrictJson) {
    const char* cases[] = {
        "0",
        "-0",
        "-0.0e-0",
        "1E+2",
        "1e-2",
        "123456789012345678901234567890",
        "0.5",
        "[1,-1,0.25,1e999]",
        "\"\\/\\\"\\\\\\b\\f\\n\\r\\t\"",
        "\"\\u00e9\\u00E9\"",
        " \t\r\n[ 1 , 2 ] \n",
        "{\"\":\"\"}",
        "{\"a\":1,\"a\":2}",
        "\"\x7f\"",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(readWhole(c), ReadError::None);
    }
}

// The error depends on where reading stops. Input that ends while a value could still continue is
// UnexpectedEnd, as "tru" is; a byte that cannot fit is Syntax, as the ] in "[nul]" is; anything
// but whitespace after a complete value is TrailingData, so "nullx" is a whole null plus an x. The
// row with a raw NUL passes its length, 7, because the literal would otherwise be cut at the NUL.
TEST(Reader, RefusesWhatRfc8259Refuses) {
    struct Case {
        std::string in;
        ReadError want;
    } cases[] = {
        {"", ReadError::EmptyInput},
        {" \t\r\n", ReadError::EmptyInput},
        {"\f1", ReadError::Syntax},            // form feed is not whitespace
        {"\xEF\xBB\xBF{}", ReadError::Syntax}, // nor is a byte-order mark
        {"{", ReadError::UnexpectedEnd},
        {"[1", ReadError::UnexpectedEnd},
        {"[1,", ReadError::UnexpectedEnd},
        {"{\"a\"", ReadError::UnexpectedEnd},
        {"{\"a\":", ReadError::UnexpectedEnd},
        {"\"abc", ReadError::UnexpectedEnd},
        {"\"ab\\", ReadError::UnexpectedEnd},
        {"\"\\u12", ReadError::UnexpectedEnd},
        {"tru", ReadError::UnexpectedEnd},
        {"-", ReadError::UnexpectedEnd},
        {"1.", ReadError::UnexpectedEnd},
        {"1e", ReadError::UnexpectedEnd},
        {"1e+", ReadError::UnexpectedEnd},
        {"[1,]", ReadError::Syntax},
        {"{\"a\":1,}", ReadError::Syntax},
        {"[,1]", ReadError::Syntax},
        {"[1 2]", ReadError::Syntax},
        {"{\"a\" 1}", ReadError::Syntax},
        {"{\"a\":1 \"b\":2}", ReadError::Syntax},
        {"{1:2}", ReadError::Syntax},
        {"{'a':1}", ReadError::Syntax},
        {"{\"a\":1]", ReadError::Syntax},
        {"[1}", ReadError::Syntax},
        {"[01]", ReadError::Syntax},
        {"[-01]", ReadError::Syntax},
        {"[+1]", ReadError::Syntax},
        {"[.5]", ReadError::Syntax},
        {"[1.e5]", ReadError::Syntax},
        {"[0x10]", ReadError::Syntax},
        {"[-]", ReadError::Syntax},
        {"[NaN]", ReadError::Syntax},
        {"[Infinity]", ReadError::Syntax},
        {"[True]", ReadError::Syntax},
        {"[nul]", ReadError::Syntax},
        {"[\"a\tb\"]", ReadError::Syntax}, // raw control character
        {"[\"a\nb\"]", ReadError::Syntax},
        {std::string("[\"a\0b\"]", 7), ReadError::Syntax},
        {"[\"\\x41\"]", ReadError::Syntax},
        {"[\"\\U0041\"]", ReadError::Syntax},
        {"[\"\\u12g4\"]", ReadError::Syntax},
        {"[\"\\'\"]", ReadError::Syntax},
        {"/* c */ 1", ReadError::Syntax},
        {"[1] // c", ReadError::TrailingData},
        {"[1]x", ReadError::TrailingData},
        {"{} {}", ReadError::TrailingData},
        {"1 2", ReadError::TrailingData},
        {"nullx", ReadError::TrailingData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(readWhole(c.in), c.want);
    }
}

TEST(Reader, DecodesStrings) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in; // a JSON string literal
        std::string want;
    } cases[] = {
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u00E9\u20ac")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
        {R"("\u0000")", std::string(1, '\0')},
        {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"}, // a pair gives one character
        {R"("\uD834\uDD1E")", "\xF0\x9D\x84\x9E"},
        {R"("\ud800")", fffd}, // lone high
        {R"("\udc00")", fffd}, // lone low
        {R"("\ud800x")", fffd + "x"},
        {R"("\ud800\n")", fffd + "\n"},
        {R"("\ud800\u0041")", fffd + "A"}, // high, then a non-surrogate escape
        {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
        {R"("\udd1e\ud834")", fffd + fffd}, // inverted pair
        {"\"caf\xC3\xA9 \xF0\x9F\x8E\xB8\"", "caf\xC3\xA9 \xF0\x9F\x8E\xB8"},
        {"\"\xE2\x80\xA8\"", "\xE2\x80\xA8"}, // kept as is; the writer escapes it
        // Every byte that begins no valid sequence becomes one U+FFFD.
        {"\"\xFF\"", fffd},
        {"\"a\x80z\"", "a\xEF\xBF\xBDz"},
        {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xF0\x9F\x8E\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\"\xFC\x80\x80\x80\x80\x80\"",
         [] {
             // Six bytes of an outdated long form: neither the lead byte nor its continuation
             // bytes start a valid sequence, so six replacements are due.
             std::string s;
             for (int i = 0; i < 6; ++i)
                 s += "\xEF\xBF\xBD";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dumpBuffer(c.in), "s:" + c.want);
        // One byte at a time, so escapes, surrogate pairs and UTF-8 sequences are all cut in the
        // middle and must be carried over a refill.
        EXPECT_EQ(dumpStream(c.in, 1), "s:" + c.want);
    }
}

TEST(Reader, FindsEachSpecialByteAnywhereInALongString) {
    // Long plain runs are judged in blocks: a byte that needs attention must
    // be found at every offset, and the text around it kept whole.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Special {
        std::string in;   // as written inside the string
        std::string want; // as decoded; empty: a syntax error
    } specials[] = {
        {"\\n", "\n"},  {"\\\"", "\""}, {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},
        {"\xFF", fffd}, {"\x1F", ""},   {"\x7F", "\x7F"},
    };
    for (const auto& sp : specials) {
        // The padding always adds up to 40 bytes, so the special bytes move through the string
        // while its plain text keeps the same length. At 3 there are three a's before and 37 z's
        // after.
        for (size_t at = 0; at <= 40; ++at) {
            SCOPED_TRACE(sp.in + " at " + std::to_string(at));
            const std::string head(at, 'a');
            const std::string tail(40 - at, 'z');
            const std::string text = "\"" + head + sp.in + tail + "\"";
            // A raw control character fails the whole token, so the dump holds the error number
            // alone, without the text that was read before it.
            const std::string want =
                sp.want.empty() ? "!" + std::to_string(static_cast<int>(ReadError::Syntax)) : "s:" + head + sp.want + tail;
            EXPECT_EQ(dumpBuffer(text), want);
            // With pieces of 7 bytes the special bytes also fall before, across and after a refill
            // as the offset grows.
            EXPECT_EQ(dumpStream(text, 7), want);
        }
    }
}

TEST(Reader, SkipsWhitespaceRunsOfAnyLengthAndRefusesOtherBytesInThem) {
    // Runs are judged in blocks too: every length, and a byte that is not
    // RFC 8259 whitespace at every place in a run; mixed runs, and a line
    // break with an indent, read by next() and by the typed calls.
    for (const std::string& space : {std::string(" \t\r\n"), "\n" + std::string(40, ' ')}) {
        for (size_t length = 0; length <= 40; ++length) {
            std::string run;
            // Repeats the pattern up to the wanted length: six bytes of the first one are blank,
            // tab, CR, LF, blank, tab.
            for (size_t i = 0; i < length; ++i)
                run += space[i % space.size()];
            SCOPED_TRACE(length);
            std::string text;
            // The run stands before each token, and once more after the last, so it is tried in
            // each position where whitespace may occur, including both sides of the colon and the
            // comma.
            for (const char* token : {"[", "1", ",", "{", "\"k\"", ":", "null", "}", "]"})
                text += run + token;
            text += run;
            EXPECT_EQ(dumpBuffer(text), "[ n:1 { k:k null } ]");
            EXPECT_EQ(dumpBuffer(text, Call::InTurn), "[ n:1 { k:k null } ]");
            EXPECT_EQ(readWhole(text), ReadError::None);
            // One byte of the run is replaced at a time, so the bad byte is tried at the start of
            // the run, at its end and at each place between.
            for (size_t at = 0; at < length; ++at) {
                for (char other : {'\v', '\f', '\0', '\xA0'}) {
                    std::string bad = run;
                    bad[at] = other;
                    EXPECT_EQ(readWhole("[1," + bad + "2]"), ReadError::Syntax) << "at " << at;
                    // The last character of the dump is the error number, and '3' stands for
                    // ReadError::Syntax. Renumbering that enum, or giving Syntax two digits, would
                    // break this comparison.
                    EXPECT_EQ(dumpBuffer("{\"a\":\"b\"," + bad + "\"c\":[\"d\"," + bad + "\"e\"]}", Call::InTurn).back(), '3')
                        << "at " << at;
                }
            }
        }
    }
}

TEST(Reader, GivesTheSameTokensWhateverTheChunkSize) {
    const std::string cases[] = {
        R"({"name":"Queen","members":["a","b"],"creationDate":1970,"x":[true,false,null,-1.5e-3]})",
        "[\"\\ud834\\udd1e\",\"\\ud800\\u0041\",\"\\ud800\",\"caf\xC3\xA9\",\"\xF0\x9F\x8E\xB8\xE2\x82\"]",
        "[\"a\\u00e9\\\\\\\"\", 123456789, 0, -0.0, 1E+10]   ",
        "{\"a\":[1,2,", // ends inside
        "[\"a\\x\"]",   // bad escape
        "[\"\xE2\x82",  // ends inside a sequence
        "  17 ",
        "{ \"name\" \t: \"Queen\" ,\n  \"b\"  :1 }", // spaces between a name and its colon
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // The buffer read is the reference for all chunk sizes. For the inputs that fail, the
        // tokens before the error and the error number must agree as well.
        const std::string want = dumpBuffer(text);
        for (size_t chunk = 1; chunk <= 8; ++chunk) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(dumpStream(text, chunk), want);
        }
    }
}

TEST(Reader, TypedCallsReadWhatNextReads) {
    // Each typed call, wherever it is made, gives next()'s token and leaves
    // the reader where next() would: whole, in small pieces, and on failure.
    const std::string cases[] = {
        R"({"name":"Queen","members":["a","b"],"creationDate":1970,"x":[true,false,null,-1.5e-3]})",
        "{ \"id\" : 7 ,\n  \"name\"\t:\"Qu\\u00e9en\", \"m\": [ \"a\" , null , [] , {} ] , \"k\":{\"e\":{}}}",
        "[\"caf\xC3\xA9\", \"\xFF\", 12, \"x\", {\"a\":\"b\"}, [\"c\"]]",
        "\"top\"",
        "[1, -2,3.5 ,\"x\", 4e1, [5], -0, 0]",
        "{\"a\": -7, \"b\" :12 , \"c\":[-1]}",
        "  17 ",
        "[]",
        "{}",
        R"({"a":1,})",
        R"({"a":1,"b"})",
        R"({"a" 1})",
        R"(["a",])",
        "[\"a\" ,\n ]",
        "[[\"a\" ] ,{\"b\":\"c\"\n}\t]",
        R"(["a" "b"])",
        "[1,-]",
        "[01]",
        R"({"a":"b"])",
        "[\"a\\q\"]",
        "{\"a\":[\"b\",",
        "{\"a",
        "[\"\x01\"]",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        // next() sets the reference, so the typed calls are held to its behaviour and not to a
        // second list of expected tokens.
        const std::string want = dumpBuffer(text);
        // Using one typed call throughout makes it meet tokens of other kinds most of the time;
        // taking the calls in turn checks that one call leaves the reader in a state the next can
        // go on from.
        for (Call call : {Call::Key, Call::String, Call::Number, Call::InTurn}) {
            SCOPED_TRACE(static_cast<int>(call));
            EXPECT_EQ(dumpBuffer(text, call), want);
            // Small pieces cut keys, strings and numbers in the middle, so a typed call cannot
            // rely on seeing a whole token at once.
            for (size_t chunk = 1; chunk <= 3; ++chunk)
                EXPECT_EQ(dumpStream(text, chunk, call), want) << "chunk " << chunk;
        }
    }
}

TEST(Reader, GivesANumbersIntegerValueAsIntegerValueDoes) {
    // Numbers within the bytes at hand and numbers cut by a refill or by the
    // end of the input.
    const std::string literals[] = {
        "0",
        "-0",
        "7",
        "-7",
        "1970",
        "10.5",
        "1e3",
        "-2E-1",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "12345678901234567890",
        "18446744073709551616",
    };
    for (const auto& literal : literals) {
        SCOPED_TRACE(literal);
        // Both outputs start at 42. When conversion fails they must still hold it, so the
        // comparison of the two also shows that a refused number leaves the caller's variable
        // alone.
        int64_t want = 42;
        const bool ok = json::integerValue(literal, want);
        // The number is ended in three ways: by the end of the input, by a bracket right after it,
        // and by a blank with more data behind.
        for (const std::string& text : {literal, "[" + literal + "]", "[" + literal + " ,1]"}) {
            // A chunk of 1 splits any literal of two or more characters; 4096 is larger than these
            // texts, so the number and what follows it arrive together.
            for (size_t chunk : {size_t{1}, size_t{2}, size_t{4096}}) {
                SCOPED_TRACE(text + " chunk " + std::to_string(chunk));
                ChunkSource src(text, chunk);
                json::Reader rd(src);
                Token t = rd.next();
                // The bare literal is already the first token; in the other two texts the array
                // has to be entered first.
                if (t == Token::BeginArray) t = rd.next();
                ASSERT_EQ(t, Token::Number);
                int64_t got = 42;
                EXPECT_EQ(rd.integer(got), ok);
                EXPECT_EQ(got, want);
            }
        }
    }
}

// A reader that asked for more than it needs could block on a live stream, or take bytes that
// belong to whatever follows the value. A closing quote, bracket or last letter ends a value by
// itself, but a number is known to be over only when the next byte is seen.
TEST(Reader, AsksTheSourceForNothingPastTheValue) {
    struct Case {
        std::string value;
        size_t lookahead; // bytes a value needs after its end
    } cases[] = {
        {R"({"a":1})", 0},   {"[1,[2]]", 0},          {"{}", 0},          {"null", 0},
        {"true", 0},         {"\"abc\"", 0},          {"\"\\ud800\"", 0}, // a high surrogate at the end needs no lookahead past the
                                                                          // quote
        {"\"\xF0\"", 0},                                                  // nor a sequence cut short by the quote
        {"\"\xE2\x82\"", 0}, {"{\"a\":\"\xF0\"}", 0}, {"123", 1},         // a number ends at the first byte that cannot continue it
        {"-1.5e3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // With one byte per read, delivered() is exactly what the reader asked for. The garbage
        // would cause an error if it were read as part of the value.
        ChunkSource src(c.value + "}]garbage", 1);
        json::Reader rd(src);
        std::string tokens = dump(rd);
        EXPECT_EQ(tokens.find('!'), std::string::npos) << tokens;
        // The lookahead byte is fetched but not counted as consumed: for "123" the source has
        // delivered 4 bytes while consumed() says 3.
        EXPECT_EQ(rd.consumed(), c.value.size());
        EXPECT_EQ(src.delivered(), c.value.size() + c.lookahead);
        // Once End has been returned, more calls read nothing.
        EXPECT_EQ(rd.next(), Token::End);
        EXPECT_EQ(src.delivered(), c.value.size() + c.lookahead);
    }
}

// A number at the top level has no closing byte, so the end of the stream has to complete it and
// not count as a cut-off value. The two leading blanks are included in the 4 bytes consumed.
TEST(Reader, TakesANumberToTheEndOfTheStream) {
    ChunkSource src("  42", 1);
    json::Reader rd(src);
    EXPECT_EQ(dump(rd), "n:42");
    EXPECT_EQ(rd.consumed(), 4u);
}

TEST(Reader, StreamValueIgnoresWhatFollowsUntilFinish) {
    ChunkSource src("{\"a\":1} not json", 3);
    json::Reader rd(src);
    EXPECT_EQ(dump(rd), "{ k:a n:1 }");
    // Pieces of 3 bytes mean that 9 have been delivered by the time the closing brace is found;
    // consumed() still reports the 7 that make up the value.
    EXPECT_EQ(rd.consumed(), 7u);
    // finish() may come after the value has been read; it then checks what is left, and turns a
    // good read into a failed one.
    EXPECT_FALSE(rd.finish());
    EXPECT_EQ(rd.error(), ReadError::TrailingData);

    ChunkSource clean("[1] \n", 2);
    json::Reader rd2(clean);
    EXPECT_TRUE(rd2.finish());
    // Used on a fresh reader, finish() reads the value and takes the whitespace after it, so 3 + 2
    // bytes are consumed.
    EXPECT_EQ(rd2.consumed(), 5u);
}

// A failing source must not pass for a short input: the same texts with a clean end would give
// EmptyInput or UnexpectedEnd. In the last row the value is complete before the reader needs the
// read that fails, so no error is seen.
TEST(Reader, ReportsAFailingSource) {
    struct Case {
        std::string text;
        ReadError want;
    } cases[] = {
        {"", ReadError::SourceFailed},
        {"{\"a\":", ReadError::SourceFailed},
        {"\"abc", ReadError::SourceFailed},
        {"{\"a\":1}", ReadError::None}, // complete before the failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ChunkSource src(c.text, 2, /*failAtEnd=*/true);
        json::Reader rd(src);
        // The tokens do not matter here; dump() just drives the reader until it stops.
        dump(rd);
        EXPECT_EQ(rd.error(), c.want);
    }
}

// An error is final. Later calls repeat it instead of going on with the bracket that caused it, so
// a caller may check once, at the end of a series of calls.
TEST(Reader, StaysFailedAfterAnError) {
    json::Reader rd("[1,]");
    EXPECT_EQ(dump(rd), "[ n:1 !3");
    EXPECT_EQ(rd.next(), Token::Error);
    EXPECT_FALSE(rd.skipValue());
    EXPECT_FALSE(rd.finish());
    EXPECT_EQ(rd.error(), ReadError::Syntax);
}

// Objects and arrays share one limit. Rows with two levels per repeat use kMaxDepth / 2, which
// reaches the limit exactly only while kMaxDepth is even; with an odd value the row that adds one
// more array would stay within it. Text that opens one level too many is TooDeep even though it
// also ends early, since the limit is checked on opening.
TEST(Reader, CountsNestingOnEveryLevel) {
    struct Case {
        std::string text;
        ReadError want;
    } cases[] = {
        {nested(json::kMaxDepth, "[", "]"), ReadError::None},
        {nested(json::kMaxDepth + 1, "[", "]"), ReadError::TooDeep},
        {nested(json::kMaxDepth / 2, "[{\"a\":", "}]", "0"), ReadError::None},
        {nested(json::kMaxDepth / 2, "{\"a\":[", "]}"), ReadError::None},
        {"[" + nested(json::kMaxDepth / 2, "{\"a\":[", "]}") + "]", ReadError::TooDeep},
        {nested(json::kMaxDepth + 1, "[", ""), ReadError::TooDeep}, // refused before the end
        {nested(json::kMaxDepth, "[", ""), ReadError::UnexpectedEnd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12) + " size " + std::to_string(c.text.size()));
        EXPECT_EQ(readWhole(c.text), c.want);
        // Pieces of 1000 bytes check that the count of open containers is carried over refills
        // when the text is longer than that.
        ChunkSource src(c.text, 1000);
        json::Reader rd(src);
        rd.finish();
        EXPECT_EQ(rd.error(), c.want);
    }
}

TEST(Reader, CountsNestingInsideSkippedValues) {
    // The outer object takes one level, so kMaxDepth - 1 arrays inside it reach the limit exactly
    // and kMaxDepth arrays pass it. Skipping is no way round the count.
    for (int depth : {json::kMaxDepth - 1, json::kMaxDepth}) {
        SCOPED_TRACE(depth);
        std::string text = "{\"skip\":" + nested(depth, "[", "]") + ",\"b\":2}";
        json::Reader rd(text);
        ASSERT_EQ(rd.next(), Token::BeginObject);
        ASSERT_EQ(rd.next(), Token::Key);
        bool ok = rd.skipValue();
        if (depth < json::kMaxDepth) {
            EXPECT_TRUE(ok);
            // After a successful skip the reader stands just behind the value, so the next token
            // is the following key.
            EXPECT_EQ(rd.next(), Token::Key);
            EXPECT_EQ(rd.text(), "b");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(rd.error(), ReadError::TooDeep);
        }
    }
}

TEST(Reader, SkipsValuesAndContainers) {
    json::Reader rd(R"({"a":{"b":[1,"x\u00e9",{}]},"c":"kept","d":[[1],2],"e":3})");
    ASSERT_EQ(rd.next(), Token::BeginObject);
    ASSERT_EQ(rd.next(), Token::Key);
    // Called after a key, skipValue() takes the whole value, here an object with an array and
    // another object inside.
    ASSERT_TRUE(rd.skipValue());
    ASSERT_EQ(rd.next(), Token::Key);
    EXPECT_EQ(rd.text(), "c");
    ASSERT_EQ(rd.next(), Token::String);
    EXPECT_EQ(rd.text(), "kept");
    ASSERT_EQ(rd.next(), Token::Key);
    ASSERT_EQ(rd.next(), Token::BeginArray);
    // Called once BeginArray has been read, skipContainer() drops the remaining elements and the
    // closing bracket, so no EndArray is returned for it.
    ASSERT_TRUE(rd.skipContainer());
    // Only the outer object is still open.
    EXPECT_EQ(rd.depth(), 1);
    ASSERT_EQ(rd.next(), Token::Key);
    EXPECT_EQ(rd.text(), "e");
    ASSERT_EQ(rd.next(), Token::Number);
    EXPECT_EQ(rd.text(), "3");
    EXPECT_EQ(rd.next(), Token::EndObject);
    EXPECT_EQ(rd.next(), Token::End);
    // Reading to End by hand does not prevent finish() from confirming that nothing follows.
    EXPECT_TRUE(rd.finish());
}

TEST(Reader, SkippingStillChecksSyntax) {
    const char* cases[] = {
        R"({"a":[1,]})", R"({"a":{"b" 1}})", "{\"a\":\"\\q\"}", "{\"a\":[\"\t\"]}", R"({"a":01})", R"({"a":tru})",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        json::Reader rd(c);
        ASSERT_EQ(rd.next(), Token::BeginObject);
        ASSERT_EQ(rd.next(), Token::Key);
        // The fault may show up in the skip or just after it: in {"a":01} the 0 is a complete
        // value, and the 1 is wrong only where a comma or brace is due. Both steps together must
        // not succeed.
        EXPECT_FALSE(rd.skipValue() && rd.next() == Token::EndObject);
    }
}

TEST(Reader, MovesTextOut) {
    // Plain text is a view of the input; escaped text is the reader's copy.
    struct Case {
        std::string in; // a JSON string literal
        std::string want;
    } cases[] = {
        {R"("a long string that does not fit inline")", "a long string that does not fit inline"},
        {R"("a long string éscaped")", "a long string \xC3\xA9scaped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string text = "[" + c.in + ", \"b\"]";
        // The reader may hand out views into this string, so it has to live as long as the reader
        // does.
        json::Reader rd(text);
        ASSERT_EQ(rd.next(), Token::BeginArray);
        ASSERT_EQ(rd.next(), Token::String);
        // The old content shows that the target is replaced and not appended to.
        std::string dst = "old";
        rd.moveText(dst);
        EXPECT_EQ(dst, c.want);
        // Once moved, the text is gone from the reader, but the token itself has been read and the
        // next call goes on after it.
        EXPECT_EQ(rd.text(), "");
        ASSERT_EQ(rd.next(), Token::String);
        EXPECT_EQ(rd.text(), "b");
        // Compared again after another string has been read, to show that the moved text does not
        // share storage that the reader uses again.
        EXPECT_EQ(dst, c.want);
    }
}

TEST(IntegerValue, AcceptsWholeNumbersInTheSigned64BitRange) {
    struct Case {
        std::string literal;
        bool ok;
        int64_t want;
    } cases[] = {
        {"0", true, 0},
        {"-0", true, 0},
        {"-5", true, -5},
        {"1970", true, 1970},
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"1.0", false, 0},
        {"1.5", false, 0},
        {"2e3", false, 0},
        {"1E0", false, 0},
        {"-", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        int64_t v = 42;
        EXPECT_EQ(json::integerValue(c.literal, v), c.ok);
        // The variable is written only on success; a refused literal must leave the 42 in place,
        // so callers can keep a default there.
        EXPECT_EQ(v, c.ok ? c.want : 42);
    }
}

} // namespace
