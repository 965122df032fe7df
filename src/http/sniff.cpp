#include "http/sniff.h"

#include <cstddef>
#include <cstdint>

namespace http {
namespace {

using namespace std::string_view_literals;

// At most this many leading bytes decide the type.
constexpr size_t kSniffLen = 512;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kOctetStream = "application/octet-stream";

// Tags that mark a body as HTML when followed by a space or ">". Letters
// match in either case; every other byte matches exactly.
constexpr std::string_view kHtmlTags[] = {
    "<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv,
    "<DIV"sv,           "<FONT"sv, "<TABLE"sv, "<A"sv,     "<STYLE"sv,  "<TITLE"sv,
    "<B"sv,             "<BODY"sv, "<BR"sv,    "<P"sv,     "<!--"sv,
};

// A byte signature at offset 0: `head` at byte 0 and, when not empty, `tail`
// at byte `tailAt`; the bytes in between are not looked at. This is the
// WHATWG pattern form for masks made only of 00 and FF bytes.
struct Signature {
    std::string_view head;
    size_t tailAt;
    std::string_view tail;
    std::string_view type;
};

// WHATWG MIME Sniffing: the image table and the audio/video table.
constexpr Signature kImageAudioVideo[] = {
    {"\x00\x00\x01\x00"sv, 0, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, 0, {}, "image/x-icon"},
    {"BM"sv, 0, {}, "image/bmp"},
    {"GIF87a"sv, 0, {}, "image/gif"},
    {"GIF89a"sv, 0, {}, "image/gif"},
    {"RIFF"sv, 8, "WEBPVP"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, 0, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, 0, {}, "image/jpeg"},
    {"FORM"sv, 8, "AIFF"sv, "audio/aiff"},
    {"ID3"sv, 0, {}, "audio/mpeg"},
    {"OggS\x00"sv, 0, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, 0, {}, "audio/midi"},
    {"RIFF"sv, 8, "AVI "sv, "video/avi"},
    {"RIFF"sv, 8, "WAVE"sv, "audio/wave"},
};

// After the MP4 check: WebM by its EBML magic alone, the font and archive
// tables (RAR 4.x and 5.x signatures), and WebAssembly.
constexpr Signature kAfterMp4[] = {
    {"\x1A\x45\xDF\xA3"sv, 0, {}, "video/webm"},
    {{}, 34, "LP"sv, "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, 0, {}, "font/ttf"},
    {"OTTO"sv, 0, {}, "font/otf"},
    {"ttcf"sv, 0, {}, "font/collection"},
    {"wOFF"sv, 0, {}, "font/woff"},
    {"wOF2"sv, 0, {}, "font/woff2"},
    {"\x1F\x8B\x08"sv, 0, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, 0, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, 0, {}, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, 0, {}, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, 0, {}, "application/wasm"},
};

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0C' || c == '\r' || c == ' '; }

// Bytes that never occur in text (WHATWG MIME Sniffing, "binary data byte").
bool isBinaryByte(unsigned char c) {
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool isUpperLetter(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// `tag` at the start of `data`, letters in either case, followed by a space
// or ">" that is present in `data`.
bool matchesHtmlTag(std::string_view data, std::string_view tag) {
    if (data.size() <= tag.size()) return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        unsigned char d = data[i], t = tag[i];
        if (isUpperLetter(t) ? (d & 0xDF) != t : d != t) return false;
    }
    char end = data[tag.size()];
    return end == ' ' || end == '>';
}

bool matchesSignature(std::string_view data, const Signature& sig) {
    if (!data.starts_with(sig.head)) return false;
    if (sig.tail.empty()) return true;
    return data.size() >= sig.tailAt + sig.tail.size() && data.substr(sig.tailAt, sig.tail.size()) == sig.tail;
}

// WHATWG MIME Sniffing, "matches the signature for MP4": an ftyp box that
// fits in `data` and names the brand "mp4" as major or compatible brand.
bool matchesMp4(std::string_view data) {
    if (data.size() < 12) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(data.data());
    uint32_t boxSize = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    if (data.size() < boxSize || boxSize % 4 != 0) return false;
    if (data.substr(4, 4) != "ftyp") return false;
    if (data.substr(8, 3) == "mp4") return true;
    // Skips the major brand's version (bytes 12 to 15); boxSize <= size
    // and boxSize % 4 == 0 keep every 3-byte read inside `data`.
    for (size_t at = 16; at < boxSize; at += 4)
        if (data.substr(at, 3) == "mp4") return true;
    return false;
}

}  // namespace

std::string_view sniffContentType(std::string_view data) {
    data = data.substr(0, kSniffLen);

    // HTML, XML and text look from the first non-whitespace byte.
    size_t first = 0;
    while (first < data.size() && isWhitespace(data[first])) ++first;
    std::string_view text = data.substr(first);

    for (std::string_view tag : kHtmlTags)
        if (matchesHtmlTag(text, tag)) return kHtml;
    if (text.starts_with("<?xml")) return "text/xml; charset=utf-8";
    if (data.starts_with("%PDF-")) return "application/pdf";
    if (data.starts_with("%!PS-Adobe-")) return "application/postscript";

    // Byte-order marks, only in a body of at least 4 bytes.
    if (data.size() >= 4) {
        if (data.starts_with("\xFE\xFF")) return "text/plain; charset=utf-16be";
        if (data.starts_with("\xFF\xFE")) return "text/plain; charset=utf-16le";
        if (data.starts_with("\xEF\xBB\xBF")) return kText;
    }

    for (const Signature& sig : kImageAudioVideo)
        if (matchesSignature(data, sig)) return sig.type;
    if (matchesMp4(data)) return "video/mp4";
    for (const Signature& sig : kAfterMp4)
        if (matchesSignature(data, sig)) return sig.type;

    for (unsigned char c : text)
        if (isBinaryByte(c)) return kOctetStream;
    return kText;
}

}  // namespace http
