/*
 * Checks http::LimitedBody, which wraps another BodyReader and caps how many bytes can be read
 * through it. A stub body counts what is taken from it, so the tests see both what the caller
 * receives and how far the cap reads into the source. The reader is drained until read returns
 * zero or less, and then the totals and the final state are compared.
 */
#include "http/limited_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr int64_t kLimit = 1000;
constexpr int64_t kEndless = std::numeric_limits<int64_t>::max();

// A body of `size` bytes, its length declared or known only once read, that
// counts the bytes taken from it.
class CountingBody : public http::BodyReader {
  public:
    CountingBody(int64_t size, bool declared) : size_(size), declared_(declared) {}
    long read(char* buf, size_t n) override {
        // Clamped to what is left, so a spent body gives 0, which marks the end.
        size_t k = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - taken));
        std::fill(buf, buf + k, 'a');
        taken += static_cast<int64_t>(k);
        return static_cast<long>(k);
    }
    int64_t remaining() const override { return declared_ ? size_ - taken : -1; }
    int64_t taken = 0;

  private:
    int64_t size_;
    bool declared_;
};

TEST(LimitedBody, HandsOutAtMostTheLimitAndStopsOneBytePastIt) {
    struct Case {
        const char* name;
        int64_t size;
        bool declared;
        int64_t handedOut;  // bytes the reader returns before it ends
        bool tooLarge;
        int64_t maxTaken;   // bytes it may take from the body
    } cases[] = {
        {"declared at the limit", kLimit, true, kLimit, false, kLimit},
        {"declared past the limit", kLimit + 1, true, 0, true, 0},
        {"declared endless", kEndless, true, 0, true, 0},
        {"found at the limit", kLimit, false, kLimit, false, kLimit},
        {"found one past the limit", kLimit + 1, false, kLimit, true, kLimit + 1},
        {"found endless", kEndless, false, kLimit, true, kLimit + 1},
        {"short", 10, false, 10, false, 10},
    };
    // 7 does not divide 1000, so where the limit is reached the 143rd read is cut to 6 bytes; 4096
    // asks for more than the limit at once.
    for (size_t piece : {size_t{7}, size_t{4096}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            CountingBody source(c.size, c.declared);
            http::LimitedBody body(source, kLimit);
            // Before the first read only a declared length can give the excess away.
            EXPECT_EQ(body.tooLarge(), c.declared && c.tooLarge);
            std::string buf(piece, '\0');
            int64_t total = 0;
            long got;
            while ((got = body.read(buf.data(), buf.size())) > 0) total += got;
            EXPECT_EQ(total, c.handedOut);
            EXPECT_EQ(got, c.tooLarge ? -1 : 0);
            EXPECT_EQ(body.tooLarge(), c.tooLarge);
            // One byte past the limit is taken to tell a body of exactly 1000 bytes from a longer
            // one; that byte is not handed out.
            EXPECT_LE(source.taken, c.maxTaken);
            EXPECT_EQ(body.read(buf.data(), buf.size()), c.tooLarge ? -1 : 0);  // and it stays so
        }
    }
}

// A failing body (read limit, lost client) fails through the cap unchanged.
TEST(LimitedBody, PassesFailuresOn) {
    struct Failing : http::BodyReader {
        long read(char*, size_t) override { return -1; }
    } source;
    http::LimitedBody body(source, kLimit);
    char c;
    EXPECT_EQ(body.read(&c, 1), -1);
    // -1 alone does not mean too large; tooLarge() tells the two apart.
    EXPECT_FALSE(body.tooLarge());
}

}  // namespace
