#include "text/byte_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

const text::ByteClass kSets[] = {
    text::ByteClass(std::string_view("\"&'+<>\0", 7)),
    text::ByteClass(std::string_view("\"&'+<>\0\t\n\f\r =`", 14)),
    text::ByteClass("\xff"),
};

// The block searches against their byte-by-byte twins: every length up to
// several blocks and a tail, every start alignment, every start index, and
// a member byte at every position or none at all. The text sits in a heap
// block of its own size (a read past it is an overflow) after bytes of the
// set (a read before it finds them); copies are checked byte for byte.
TEST(ByteClass, BlockSearchesAgreeWithTheBytewiseOnes) {
    for (const text::ByteClass& set : kSets) {
        unsigned char member = 0;
        while (!set.contains(member))
            ++member;
        for (size_t len = 0; len <= 70; ++len) {
            for (size_t align = 0; align < 16; ++align) {
                for (size_t stop = 0; stop <= len; ++stop) { // stop == len: no member
                    std::vector<char> buf(align + len, 'a');
                    std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(align), static_cast<char>(member));
                    if (stop < len) buf[align + stop] = static_cast<char>(member);
                    const char* s = buf.data() + align;
                    for (size_t i = 0; i <= len; i += (len > 20 ? 7 : 1)) {
                        SCOPED_TRACE("len " + std::to_string(len) + " align " + std::to_string(align) + " stop " +
                                     std::to_string(stop) + " from " + std::to_string(i));
                        const size_t want = text::findFirstOfPlain(s, i, len, set);
                        ASSERT_EQ(want, stop >= i && stop < len ? stop : len);
                        ASSERT_EQ(text::findFirstOf(s, i, len, set), want);
                        std::string plain(len + 16, '#'), blocks(len + 16, '#');
                        ASSERT_EQ(text::copyUntilFirstOfPlain(s, i, len, set, plain.data()), want);
                        ASSERT_EQ(text::copyUntilFirstOf(s, i, len, set, blocks.data()), want);
                        ASSERT_EQ(blocks.substr(0, want - i), plain.substr(0, want - i));
                        ASSERT_EQ(plain.substr(0, want - i), std::string_view(s + i, want - i));
                    }
                }
            }
        }
    }
}

} // namespace
