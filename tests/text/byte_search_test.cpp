#include "text/byte_search.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr text::ByteSet kJsonStringStops = {{'"', '\\', '\\', '\\'}, true};
constexpr text::ByteSet kJsonSpace = {{' ', '\t', '\n', '\r'}, false};

// An object of `length` bytes that ends where its allocation ends, so that
// a read past its end is a read past the allocation; it starts `offset`
// bytes into the allocation, which sets its alignment.
struct Object {
    Object(size_t offset, size_t length) : block(new char[offset + length]), begin(block.get() + offset), end(begin + length) {}
    std::unique_ptr<char[]> block;
    char* begin;
    char* end;
};

// Every object length from 0 to 70 at every alignment, every start of the
// search in it and every place of the one byte that ends the search: the
// block search finds what the plain one finds.
void expectSearchesAgree(const text::ByteSet& set, char filler, char stop, bool member) {
    for (size_t length = 0; length <= 70; ++length) {
        for (size_t offset = 0; offset < 16; ++offset) {
            Object o(offset, length);
            for (size_t at = 0; at <= length; ++at) { // at == length: no stop
                std::fill(o.begin, o.end, filler);
                if (at < length) o.begin[at] = stop;
                for (size_t from = 0; from <= length; ++from) {
                    const char* want = text::findPlain(o.begin + from, o.end, set, member);
                    ASSERT_EQ(want, o.begin + (from <= at ? at : length));
                    const char* got = member ? text::findIn(o.begin, o.begin + from, o.end, set)
                                             : text::findNotIn(o.begin, o.begin + from, o.end, set);
                    ASSERT_EQ(got, want) << "length " << length << " offset " << offset << " stop at " << at << " from " << from;
                }
            }
        }
    }
}

TEST(ByteSearch, BlockSearchFindsWhatThePlainSearchFinds) {
    // Each kind of stop once: every byte value is judged in the test below.
    for (char stop : {'"', '\\', '\x1F', '\x80'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(stop)));
        expectSearchesAgree(kJsonStringStops, 'x', stop, true);
    }
    for (char stop : {'x', '\xA0'}) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(stop)));
        expectSearchesAgree(kJsonSpace, ' ', stop, false);
    }
}

// Each byte value, at a place in a whole block and at one in a last short
// block among bytes that do not end the search, ends it exactly when the
// set says so.
TEST(ByteSearch, JudgesEveryByteValueAsTheSetDoes) {
    for (const text::ByteSet& set : {kJsonStringStops, kJsonSpace}) {
        for (int b = 0; b < 256; ++b) {
            const char c = static_cast<char>(b);
            for (size_t at : {3, 21}) {
                std::string among(24, 'x'); // no member of either set
                among[at] = c;
                const char* begin = among.data();
                const char* end = begin + among.size();
                EXPECT_EQ(text::findIn(begin, begin, end, set), set.contains(c) ? begin + at : end) << "byte " << b;
                std::string members(24, set.listed[0]);
                members[at] = c;
                begin = members.data();
                end = begin + members.size();
                EXPECT_EQ(text::findNotIn(begin, begin, end, set), set.contains(c) ? end : begin + at) << "byte " << b;
            }
        }
    }
}

TEST(ByteSet, HoldsItsListedBytesAndOptionallyControlsAndNonAscii) {
    EXPECT_TRUE(kJsonStringStops.contains('"'));
    EXPECT_TRUE(kJsonStringStops.contains('\\'));
    EXPECT_TRUE(kJsonStringStops.contains('\x1F'));
    EXPECT_TRUE(kJsonStringStops.contains('\x80'));
    EXPECT_FALSE(kJsonStringStops.contains(' '));
    EXPECT_FALSE(kJsonStringStops.contains('\x7F'));
    EXPECT_TRUE(kJsonSpace.contains('\r'));
    EXPECT_FALSE(kJsonSpace.contains('\x80'));
    EXPECT_FALSE(kJsonSpace.contains('\0'));
}

} // namespace
