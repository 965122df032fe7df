// libFuzzer driver for the JSON reader, in both of its uses, and the writer.
//
// Invariants checked on every input:
//   - the stream use gives the same tokens (and the same error) whether the
//     bytes arrive one at a time or in larger pieces, as the buffer use, and
//     so do the typed calls (nextKey, nextString, nextNumber) made in turn
//     with next();
//   - a number's integer value is the one integerValue() gives its literal;
//   - in the buffer use, a text that is not the reader's copy (textIsCopy())
//     lies within the buffer, and a copy does not;
//   - the stream use never consumes past the value, and asks the source for
//     at most one byte past it (only a top-level number needs that byte);
//   - a record read from a stream reads the same from just its own bytes,
//     with anything at all after them, and after being written and read back;
//   - a list read from a whole buffer reads the same after being written
//     and read back;
//   - the writer's string form reads back as the same text, bad bytes
//     replaced, and its result is valid UTF-8.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "server/artist.h"
#include "text/utf8.h"

namespace {

#define CHECK(cond)                                                                                                                \
    do {                                                                                                                           \
        if (!(cond)) {                                                                                                             \
            __builtin_printf("invariant failed: %s (line %d)\n", #cond, __LINE__);                                                 \
            std::abort();                                                                                                          \
        }                                                                                                                          \
    } while (0)

class PieceSource : public json::ByteSource {
  public:
    PieceSource(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
    long read(char* buf, size_t n) override {
        CHECK(!ended_); // not called again after the end
        if (pos_ == data_.size()) {
            ended_ = true;
            return 0;
        }
        size_t k = std::min({n, piece_, data_.size() - pos_});
        std::memcpy(buf, data_.data() + pos_, k);
        pos_ += k;
        return static_cast<long>(k);
    }
    size_t delivered() const { return pos_; }

  private:
    std::string_view data_;
    size_t piece_;
    size_t pos_ = 0;
    bool ended_ = false;
};

struct Dump {
    std::string tokens;
    json::ReadError error;
    uint64_t consumed;
    bool topNumber;
};

// How each token is read: next(), or next() and the typed calls in turn,
// which must give the same tokens.
enum class Calls { Next, InTurn };

json::Token read(json::Reader& rd, Calls calls, size_t index) {
    if (calls == Calls::Next) return rd.next();
    switch (index % 4) {
    case 0:
        return rd.next();
    case 1:
        return rd.nextKey();
    case 2:
        return rd.nextString();
    default:
        return rd.nextNumber();
    }
}

// `buffer`: the input of a reader of the buffer form, else null.
Dump dump(json::Reader& rd, Calls calls = Calls::Next, const std::string_view* buffer = nullptr) {
    Dump d{{}, json::ReadError::None, 0, false};
    bool first = true;
    for (size_t index = 0;; ++index) {
        json::Token t = read(rd, calls, index);
        if (t == json::Token::End || t == json::Token::Error) break;
        if (first) d.topNumber = t == json::Token::Number;
        first = false;
        d.tokens.push_back(static_cast<char>('A' + static_cast<int>(t)));
        if (t == json::Token::Key || t == json::Token::String || t == json::Token::Number) {
            d.tokens += std::to_string(rd.text().size()) + ":";
            d.tokens.append(rd.text());
            if (buffer != nullptr && !rd.text().empty()) {
                const std::string_view s = rd.text();
                const bool within = s.data() >= buffer->data() && s.data() + s.size() <= buffer->data() + buffer->size();
                CHECK(within != rd.textIsCopy());
            }
        }
        if (t == json::Token::Number) {
            int64_t got = 0, want = 0;
            CHECK(rd.integer(got) == json::integerValue(rd.text(), want));
            CHECK(got == want);
        }
    }
    d.error = rd.error();
    d.consumed = rd.consumed();
    return d;
}

void checkTokens(std::string_view data) {
    json::Reader whole(data);
    const Dump want = dump(whole, Calls::Next, &data);
    json::Reader typed(data);
    const Dump inTurn = dump(typed, Calls::InTurn, &data);
    CHECK(inTurn.tokens == want.tokens);
    CHECK(inTurn.error == want.error);
    CHECK(inTurn.consumed == want.consumed);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
        PieceSource src(data, piece);
        json::Reader rd(src);
        Dump got = dump(rd, piece == 3 ? Calls::InTurn : Calls::Next);
        CHECK(got.tokens == want.tokens);
        CHECK(got.error == want.error);
        if (got.error == json::ReadError::None) {
            CHECK(got.consumed == want.consumed);
            CHECK(got.consumed <= data.size());
            if (piece == 1) CHECK(src.delivered() <= got.consumed + (got.topNumber ? 1 : 0));
        }
    }
}

void checkRecord(std::string_view data) {
    PieceSource src(data, 1);
    json::Reader rd(src);
    server::Artist a;
    if (!server::decodeArtistValue(rd, a)) return;
    const size_t end = static_cast<size_t>(rd.consumed());
    CHECK(end <= data.size());
    CHECK(src.delivered() == end); // an object or null needs no byte after it

    // Its own bytes, followed by anything, read the same.
    std::string own(data.substr(0, end));
    for (std::string tail : {"", "}", "x", "\xFF"}) {
        const std::string input = own + tail;
        json::Reader again(input);
        server::Artist b;
        CHECK(server::decodeArtistValue(again, b));
        CHECK(b == a);
    }

    // Written and read back, it is the same record.
    std::string text;
    server::appendArtistJSON(text, a);
    json::Reader back(text);
    server::Artist c;
    CHECK(server::decodeArtistValue(back, c));
    CHECK(c == a);
    CHECK(text::validUtf8(a.Name) && text::validUtf8(a.Image) && text::validUtf8(a.Relations));
}

void checkList(std::string_view data) {
    std::vector<server::Artist> list;
    if (!server::decodeArtistList(data, list)) return;
    std::string text;
    server::appendArtistListJSON(text, list);
    std::vector<server::Artist> back;
    CHECK(server::decodeArtistList(text, back));
    CHECK(back == list);
}

void checkWriter(std::string_view data) {
    std::string text;
    json::appendString(text, data);
    CHECK(text::validUtf8(text));
    json::Reader rd(text);
    CHECK(rd.next() == json::Token::String);
    std::string back(rd.text());
    CHECK(rd.finish());
    CHECK(text::validUtf8(back));
    if (text::validUtf8(data)) CHECK(back == data);
    // Replacing bad bytes is stable: the text read back writes and reads the same.
    std::string text2;
    json::appendString(text2, back);
    json::Reader rd2(text2);
    CHECK(rd2.next() == json::Token::String);
    CHECK(rd2.text() == back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string_view data(reinterpret_cast<const char*>(bytes), size);
    checkTokens(data);
    checkRecord(data);
    checkList(data);
    checkWriter(data);
    return 0;
}
