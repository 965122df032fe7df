/*
 * Checks the media type that http::sniffContentType gives for a body. The tests list rows of bytes
 * and expected type, and one helper runs them all, so adding a rule usually means adding a row.
 * The tables cover HTML tags, text and document prefixes, binary signatures, the MP4 box layout
 * and the fallback to plain text or binary. Near misses sit beside the matches, because a rule
 * that matches too much is as wrong as one that misses.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;

// The body is an owned string, so it can hold NUL bytes, but a plain literal stops at its first
// NUL. Rows with an inner or trailing NUL therefore use the s suffix: "ab\x00"s has three bytes,
// while "ab\x00" would arrive as two and sniff as text.
struct SniffCase {
    std::string name;
    std::string body;
    // A view, so it has to refer to storage that outlives the row; string literals and the
    // constants below do.
    std::string_view type;
};

// EXPECT_EQ does not stop the loop, so one run reports all the failing rows, and the trace gives
// the name of the row at fault.
void expectSniffs(const std::vector<SniffCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(http::sniffContentType(c.body), c.type);
    }
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

TEST(SniffContentType, RecognisesEveryHtmlTagFollowedBySpaceOrCloser) {
    // Prefixes in upper case; the loop derives the lower-case form, so a new tag needs one entry
    // here.
    const char* tags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV",  "<FONT", "<TABLE",
                          "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P",    "<!--"};
    // Taken as std::string rather than const char*, so that the + in the rows below concatenates.
    for (std::string tag : tags) {
        std::string lower = tag;
        // std::tolower is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char. The punctuation, digit and space in the tags pass through
        // unchanged.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A tag counts when a space or > follows it. A tab, a letter or the end of the body leaves
        // it plain text, so "<B" + "x>" is not taken for a B element.
        expectSniffs({
            {tag + " upper, space", tag + " x", kHtml},
            {tag + " upper, >", tag + ">x", kHtml},
            {tag + " lower, >", lower + ">", kHtml},
            {tag + " after whitespace", " \t\r\n\x0C" + lower + " ", kHtml},
            {tag + " alone, no terminator", tag, kText},
            {tag + " followed by a letter", tag + "x>", kText},
            {tag + " followed by a tab", tag + "\t", kText},
        });
    }
}

TEST(SniffContentType, HtmlTerminatorMustLieWithinFirst512Bytes) {
    // After 506 spaces the six bytes of <html> fill offsets 506 to 511, so the > is the last byte
    // examined. One more space moves it to offset 512 and the tag no longer counts.
    std::string pad(506, ' ');
    expectSniffs({
        {"terminator at byte 511", pad + "<html>", kHtml},
        {"terminator at byte 512", pad + " <html>", kText},
    });
}

// Leading whitespace is skipped for XML but not for PDF. The UTF-16 marks need at least four bytes
// of body: FE FF 00 alone falls through and is binary because of its NUL, while FF FE alone holds
// no binary byte and is text.
TEST(SniffContentType, AppliesTextAndDocumentRows) {
    expectSniffs({
        {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"xml after whitespace", "\n  <?xml", "text/xml; charset=utf-8"},
        {"xml is case-sensitive", "<?XML version", kText},
        {"pdf", "%PDF-1.7\n", "application/pdf"},
        {"pdf only at byte 0", " %PDF-1.7", kText},
        {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
        {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"utf-16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"utf-8 bom", "\xEF\xBB\xBFhi", kText},
        {"utf-16be bom in 3 bytes", "\xFE\xFF\x00"s, kBinary},
        {"utf-16le bom in 2 bytes", "\xFF\xFE", kText},
        {"utf-8 bom alone", "\xEF\xBB\xBF", kText},
        {"utf-8 bom before html", "\xEF\xBB\xBF<html>", kText},
    });
}

// Some literals are split in two because a hex escape takes in all the hex digits that follow:
// "\x00AIFF" would read the A and F's as part of the escape. The EOT mark LP sits at offset 34, so
// the row that begins with the TTF signature, 4 + 30 bytes before LP, shows that EOT is tried
// first.
TEST(SniffContentType, RecognisesEverySignature) {
    expectSniffs({
        {"icon", "\x00\x00\x01\x00rest"s, "image/x-icon"},
        {"cursor", "\x00\x00\x02\x00rest"s, "image/x-icon"},
        {"bmp", "BM\x00\x10"s, "image/bmp"},
        {"gif87a", "GIF87a\x01\x00"s, "image/gif"},
        {"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
        {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        {"aiff", "FORM\x00\x00\x10\x00" "AIFFCOMM"s, "audio/aiff"},
        {"mp3 with id3", "ID3\x04\x00\x00"s, "audio/mpeg"},
        {"ogg", "OggS\x00\x02"s, "application/ogg"},
        {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        {"avi", "RIFF\x00\x10\x00\x00" "AVI LIST"s, "video/avi"},
        {"wave", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
        {"mp4", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isommp42"s, "video/mp4"},
        {"webm", "\x1A\x45\xDF\xA3"s, "video/webm"},
        {"eot", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
        {"ttf", "\x00\x01\x00\x00\x00\x10"s, "font/ttf"},
        {"eot row before ttf", "\x00\x01\x00\x00"s + std::string(30, '\x00') + "LP", "application/vnd.ms-fontobject"},
        {"otf", "OTTO\x00\x10"s, "font/otf"},
        {"ttc", "ttcf\x00\x01"s, "font/collection"},
        {"woff", "wOFF\x00\x01"s, "font/woff"},
        {"woff2", "wOF2\x00\x01"s, "font/woff2"},
        {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        {"rar 4", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
        {"rar 5", "Rar!\x1A\x07\x01\x00\x33"s, "application/x-rar-compressed"},
        {"wasm", "\x00\x61\x73\x6D\x01\x00\x00\x00"s, "application/wasm"},
    });
}

// Each body also holds a control byte that counts as binary, so a signature that fails to match
// ends in the binary type and not in plain text.
TEST(SniffContentType, SignaturesMatchOnlyAtByteZeroAndWhole) {
    expectSniffs({
        {"png after a space", " \x89PNG\r\n\x1A\n"s, kBinary},
        {"gif with unknown version", "GIF88a\x00"s, kBinary},
        {"riff of unknown kind", "RIFF\x00\x00\x00\x00" "XXXX"s, kBinary},
        {"eot too short for its mark", std::string(34, '\x00') + "L", kBinary},
        {"webm magic cut short", "\x1A\x45\xDF"s, kBinary},
        {"rar with a space", "Rar \x1A\x07\x00"s, kBinary},
        {"rar with an unknown version", "Rar!\x1A\x07\x02\x00"s, kBinary},
        // A bare MPEG audio frame header: no rule for MP3 without ID3.
        {"mp3 without id3", "\xFF\xFB\x90\x64\x00\x00\x00\x00"s, kBinary},
        {"ogg without its nul", "OggS\x01"s, kBinary},
    });
}

// The first four bytes are the box size, big-endian; it must be a multiple of 4 and fit in the
// data. Brands are read at offset 8 and then from 16 in steps of 4, skipping the version at 12. In
// the second row the size is 0x18 = 24 and mp41 is found at offset 20; in the last the size is 16,
// so mp41 at offset 16 lies outside.
TEST(SniffContentType, Mp4NeedsAWholeFtypBoxNamingMp4) {
    expectSniffs({
        {"major brand mp4", "\x00\x00\x00\x0C" "ftypmp41"s, "video/mp4"},
        {"compatible brand after version", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp41"s, "video/mp4"},
        {"brand field at 12 is the version", "\x00\x00\x00\x14" "ftypisommp41isom"s + "\x00\x00\x00\x00"s, kBinary},
        {"box larger than the data", "\x00\x00\x00\x20" "ftypmp42"s, kBinary},
        {"box size not a multiple of 4", "\x00\x00\x00\x0D" "ftypmp42\x00"s, kBinary},
        {"not an ftyp box", "\x00\x00\x00\x0C" "moovmp42"s, kBinary},
        {"fewer than 12 bytes", "\x00\x00\x00\x08" "ftyp"s, kBinary},
        {"brand beyond the box", "\x00\x00\x00\x10" "ftypisom\x00\x00\x00\x00mp41"s, kBinary},
    });
}

// Most control bytes make a body binary, but tab, line breaks, form feed and escape do not, and
// bytes from 0x80 up count as text. In the last row the NUL is added as a char, since adding the
// literal "\x00" would append nothing; it lands at offset 512, just past the examined range.
TEST(SniffContentType, FallsBackOnTextOrBinary) {
    expectSniffs({
        {"plain words", "Hello, world", kText},
        {"json", "{\"a\":1}\n", kText},
        {"other element", "<main>content</main>", kText},
        {"section element", "<section>", kText},
        {"utf-8 text", "caf\xC3\xA9", kText},
        {"escape byte is text", "a\x1B[0m", kText},
        {"only whitespace", " \n\t", kText},
        {"nul byte", "ab\x00"s, kBinary},
        {"vertical tab", "a\x0B", kBinary},
        {"byte 0x1F", "a\x1F", kBinary},
        {"byte 0x0E", "\x0E", kBinary},
        {"leading form feed is whitespace", "\x0Chi", kText},
        {"binary byte past 512", std::string(512, 'a') + '\x00', kText},
    });
}

// Matching ignores case across the whole doctype prefix, including the word after the space, so
// <!doctype svg> stays text.
TEST(SniffContentType, TypicalPageBodies) {
    expectSniffs({
        {"doctype lower case", "<!doctype html>\n<html lang=\"fr\">", kHtml},
        {"doctype mixed case", "\n<!DocType Html>", kHtml},
        {"comment first", "<!-- page -->", kHtml},
        {"paragraph", "<p>hi</p>", kHtml},
        {"doctype without terminator", "<!doctype html", kText},
        {"doctype of another kind", "<!doctype svg>", kText},
    });
}

}  // namespace
