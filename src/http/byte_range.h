// File: byte_range.h
//
// Byte ranges (RFC 9110 §14): parsing a Range value against a file's size,
// and the layout of a multipart/byteranges body (RFC 9110 §14.6).
//
// Guarantees of parseRange: every range it returns lies inside the file
// (0 <= start, 1 <= length, start + length <= size), the lengths add up to
// at most the size, and the list is in the order of the request, neither
// merged nor reordered. It keeps no more ranges than that, so a value with a
// huge number of pieces costs at most one entry per byte of the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ByteRange {
    int64_t start = 0;  // first byte, counted from 0
    int64_t length = 0; // bytes, at least 1
    int64_t last() const { return start + length - 1; }
};

enum class RangeError {
    none,
    invalid,   // not "bytes=", a piece without "-", a bad number, start after end
    noOverlap, // pieces were dropped as lying past the end and none is left
};

struct RangeSet {
    std::vector<ByteRange> ranges; // empty: send the whole file
    RangeError error = RangeError::none;
};

// Parses `value` (the Range header) against a file of `size` bytes.
// - "" gives no ranges; a value not starting with "bytes=" is invalid.
// - Pieces are split at ","; blanks (SP, HTAB, CR, LF) around a piece and
//   its numbers are ignored, empty pieces skipped.
// - "A-B": both decimal digits only, A <= B, else invalid; A >= size drops
//   the piece; B is capped at the last byte. "A-": from A to the end; A >=
//   size drops it. "-N": the last N bytes, the whole file when N > size; a
//   piece that selects no bytes ("-0", or any suffix of an empty file) is
//   dropped like one past the end.
// - Dropped pieces with nothing left give noOverlap (ranges empty).
// - When the lengths add up to more than `size`, the ranges are ignored:
//   the result is no ranges and no error.
// An error leaves `ranges` empty.
RangeSet parseRange(std::string_view value, int64_t size);

// "invalid range" or "invalid range: failed to overlap"; "" for none.
std::string_view rangeErrorMessage(RangeError error);

// Appends "bytes FIRST-LAST/SIZE".
void appendContentRange(std::string& out, const ByteRange& r, int64_t size);
std::string contentRange(const ByteRange& r, int64_t size);

// The framing of a multipart/byteranges body. The body is
//   part 0 header, range 0 bytes, part 1 header, range 1 bytes, ..., closing
// where part i's header is ("\r\n" unless i == 0) "--BOUNDARY\r\n"
// "Content-Range: bytes A-B/SIZE\r\n" "Content-Type: TYPE\r\n\r\n" and the
// closing is "\r\n--BOUNDARY--\r\n".
class MultipartLayout {
  public:
    MultipartLayout(std::string_view boundary, std::string_view partType, int64_t size)
        : boundary_(boundary), partType_(partType), size_(size) {}

    // "multipart/byteranges; boundary=BOUNDARY".
    std::string contentType() const;
    // Replaces `out` with the header of part `index` for range `r`.
    void partHeader(std::string& out, size_t index, const ByteRange& r) const;
    // Replaces `out` with the closing delimiter.
    void closing(std::string& out) const;
    // The exact length of the whole body for `ranges`, computed from the
    // framing and the range lengths alone; -1 when it does not fit in
    // int64_t (only for files within a few KiB of 8 EiB).
    int64_t contentLength(const std::vector<ByteRange>& ranges) const;

  private:
    std::string_view boundary_;
    std::string_view partType_;
    int64_t size_; // size of the file, bytes
};

// 30 random lowercase hexadecimal digits, drawn from the system's random
// source.
std::string randomBoundary();

} // namespace http
