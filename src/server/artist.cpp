#include "server/artist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/fold.h"
#include "json/utf8.h"
#include "json/writer.h"

namespace server {
namespace {

enum class Field { ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations, None };

constexpr std::array<std::string_view, 9> kMemberNames = {
    "id", "image", "name", "members", "creationDate", "firstAlbum", "locations", "concertDates", "relations",
};

// Each member name between its quotes, padded to sixteen bytes, in the
// order of Field.
struct QuotedName {
    alignas(16) char bytes[16];
    size_t length;
};
constexpr std::array<QuotedName, 9> kQuotedNames = [] {
    std::array<QuotedName, 9> t{};
    for (size_t i = 0; i < kMemberNames.size(); ++i) {
        const std::string_view name = kMemberNames[i];
        t[i].bytes[0] = '"';
        for (size_t k = 0; k < name.size(); ++k)
            t[i].bytes[k + 1] = name[k];
        t[i].bytes[name.size() + 1] = '"';
        t[i].length = name.size() + 2;
    }
    return t;
}();

// The field a member name spells exactly, by its length first; each
// comparison has a constant length, so it compiles to a few loads.
Field exactField(std::string_view key) {
    const char* k = key.data();
    auto is = [k]<size_t N>(const char(&name)[N], Field f) { return std::memcmp(k, name, N - 1) == 0 ? f : Field::None; };
    switch (key.size()) {
    case 2:
        return is("id", Field::ID);
    case 4:
        return is("name", Field::Name);
    case 5:
        return is("image", Field::Image);
    case 7:
        return is("members", Field::Members);
    case 9:
        return k[0] == 'l' ? is("locations", Field::Locations) : is("relations", Field::Relations);
    case 10:
        return is("firstAlbum", Field::FirstAlbum);
    case 12:
        return k[1] == 'r' ? is("creationDate", Field::CreationDate) : is("concertDates", Field::ConcertDates);
    default:
        return Field::None;
    }
}

Field matchField(std::string_view key) {
    if (const Field f = exactField(key); f != Field::None) return f;
    for (size_t i = 0; i < kMemberNames.size(); ++i) {
        if (json::equalFoldAscii(key, kMemberNames[i])) return static_cast<Field>(i);
    }
    return Field::None;
}

std::string* textField(Artist& a, Field f) {
    switch (f) {
    case Field::Image:
        return &a.Image;
    case Field::Name:
        return &a.Name;
    case Field::FirstAlbum:
        return &a.FirstAlbum;
    case Field::Locations:
        return &a.Locations;
    case Field::ConcertDates:
        return &a.ConcertDates;
    case Field::Relations:
        return &a.Relations;
    default:
        return nullptr;
    }
}

// Reads the rest of a value whose first token `t` was of the wrong kind.
bool skipRest(json::Reader& rd, json::Token t) {
    if (t == json::Token::BeginObject || t == json::Token::BeginArray) return rd.skipContainer();
    return true;
}

// What a read carries from value to value.
struct ReadState {
    bool mismatch = false; // a value of the wrong kind was read
    // Elements of a "members" array past the end of the list being written
    // over; they join it at the array's end, so the list grows only once.
    std::vector<std::string> tail;
};

// Where a read puts what it finds in an Artist.
class OwnedTarget {
  public:
    OwnedTarget(Artist& a, ReadState& st) : a_(a), st_(st) {}
    int64_t& integer(Field f) { return f == Field::ID ? a_.ID : a_.CreationDate; }
    void text(Field f, json::Reader& rd) { rd.moveText(*textField(a_, f)); }
    void dropMembers() { a_.Members.reset(); }

    // Reads the elements of a "members" array whose BeginArray was just
    // read, over the list already there.
    bool readMembers(json::Reader& rd) {
        std::vector<std::string>& list = a_.Members ? *a_.Members : a_.Members.emplace();
        std::vector<std::string>& tail = st_.tail;
        tail.clear();
        size_t n = 0;
        for (;;) {
            json::Token t = rd.next();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            std::string* slot = n < list.size() ? &list[n] : &tail.emplace_back();
            if (t == json::Token::String) {
                rd.moveText(*slot);
            } else if (t != json::Token::Null) {
                st_.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            ++n;
        }
        if (tail.empty()) {
            list.resize(n);
        } else {
            list.reserve(n);
            for (std::string& m : tail)
                list.push_back(std::move(m));
        }
        return true;
    }

  private:
    Artist& a_;
    ReadState& st_;
};

// Where a read puts what it finds in an ArtistView of `all`: texts stay
// views of `input` where they are spelled out there as they are, other
// texts are kept in all.texts. The record being read owns the members at
// the end of all.members, so its list is rewritten in place.
class ViewTarget {
  public:
    ViewTarget(ArtistViews& all, ArtistView& v, std::string_view input, ReadState& st)
        : all_(all), v_(v), input_(input), st_(st) {}
    int64_t& integer(Field f) { return f == Field::ID ? v_.ID : v_.CreationDate; }
    void text(Field f, json::Reader& rd) { *textField(f) = keep(rd.text()); }
    void dropMembers() {
        // Only a record with a list owns the end of all.members.
        if (v_.hasMembers) all_.members.resize(v_.membersBegin);
        v_.hasMembers = false;
        v_.membersCount = 0;
    }

    bool readMembers(json::Reader& rd) {
        if (!v_.hasMembers) {
            v_.hasMembers = true;
            v_.membersBegin = all_.members.size();
            v_.membersCount = 0;
        }
        std::vector<std::string_view>& list = all_.members;
        size_t n = 0;
        for (;;) {
            json::Token t = rd.next();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            // The record's list is the end of all.members: past it, the list grows.
            if (v_.membersBegin + n == list.size()) list.emplace_back();
            std::string_view& slot = list[v_.membersBegin + n];
            if (t == json::Token::String) {
                slot = keep(rd.text());
            } else if (t != json::Token::Null) {
                st_.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            ++n;
        }
        list.resize(v_.membersBegin + n);
        v_.membersCount = n;
        return true;
    }

  private:
    std::string_view* textField(Field f) {
        switch (f) {
        case Field::Image:
            return &v_.Image;
        case Field::Name:
            return &v_.Name;
        case Field::FirstAlbum:
            return &v_.FirstAlbum;
        case Field::Locations:
            return &v_.Locations;
        case Field::ConcertDates:
            return &v_.ConcertDates;
        default:
            return &v_.Relations;
        }
    }

    // `s` itself when it lies within the input, else a kept copy.
    std::string_view keep(std::string_view s) {
        if (s.empty()) return {};
        auto at = reinterpret_cast<uintptr_t>(s.data());
        auto begin = reinterpret_cast<uintptr_t>(input_.data());
        if (at >= begin && s.size() <= input_.size() && at - begin <= input_.size() - s.size()) return s;
        return all_.texts.emplace_front(s);
    }

    ArtistViews& all_;
    ArtistView& v_;
    std::string_view input_;
    ReadState& st_;
};

// Reads the members of an object whose BeginObject was just read into
// `target`. Returns false on a syntax error; sets st.mismatch for a value
// of the wrong kind and reads on.
template <class Target> bool readObject(json::Reader& rd, Target target, ReadState& st) {
    for (;;) {
        json::Token t = rd.next();
        if (t == json::Token::EndObject) return true;
        if (t != json::Token::Key) return false;
        const Field f = matchField(rd.text());
        if (f == Field::None) {
            if (!rd.skipValue()) return false;
            continue;
        }
        t = rd.next();
        if (t == json::Token::Error) return false;
        switch (f) {
        case Field::ID:
        case Field::CreationDate: {
            if (t == json::Token::Number) {
                if (!json::integerValue(rd.text(), target.integer(f))) st.mismatch = true;
            } else if (t != json::Token::Null) {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        }
        case Field::Members:
            if (t == json::Token::Null) {
                target.dropMembers();
            } else if (t == json::Token::BeginArray) {
                if (!target.readMembers(rd)) return false;
            } else {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        default:
            if (t == json::Token::String) {
                target.text(f, rd);
            } else if (t != json::Token::Null) {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        }
    }
}

// Records to make room for before reading a list: one per "{" in the text
// (at least one per object, more when strings hold braces), at most 256.
size_t objectCountHint(std::string_view data) {
    constexpr size_t kMaxHint = 256;
    size_t n = 0;
    const char* p = data.data();
    const char* end = p + data.size();
    while (n < kMaxHint && p != end) {
        const void* hit = std::memchr(p, '{', static_cast<size_t>(end - p));
        if (hit == nullptr) break;
        p = static_cast<const char*>(hit) + 1;
        ++n;
    }
    return n;
}

void appendMembers(std::string& out, const std::optional<std::vector<std::string>>& members) {
    if (!members) {
        json::appendNull(out);
        return;
    }
    out.push_back('[');
    for (size_t i = 0; i < members->size(); ++i) {
        if (i != 0) out.push_back(',');
        json::appendString(out, (*members)[i]);
    }
    out.push_back(']');
}

} // namespace

void appendArtistJSON(std::string& out, const Artist& a) {
    out.append("{\"id\":");
    json::appendInt(out, a.ID);
    out.append(",\"image\":");
    json::appendString(out, a.Image);
    out.append(",\"name\":");
    json::appendString(out, a.Name);
    out.append(",\"members\":");
    appendMembers(out, a.Members);
    out.append(",\"creationDate\":");
    json::appendInt(out, a.CreationDate);
    out.append(",\"firstAlbum\":");
    json::appendString(out, a.FirstAlbum);
    out.append(",\"locations\":");
    json::appendString(out, a.Locations);
    out.append(",\"concertDates\":");
    json::appendString(out, a.ConcertDates);
    out.append(",\"relations\":");
    json::appendString(out, a.Relations);
    out.push_back('}');
}

void appendArtistListJSON(std::string& out, std::span<const Artist> list) {
    out.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out.push_back(',');
        appendArtistJSON(out, list[i]);
    }
    out.push_back(']');
}

bool decodeArtistValue(json::Reader& rd, Artist& out) {
    ReadState st;
    json::Token t = rd.next();
    if (t == json::Token::Null) return true;
    if (t == json::Token::BeginObject) return readObject(rd, OwnedTarget(out, st), st) && !st.mismatch;
    if (t == json::Token::Error) return false;
    skipRest(rd, t);
    return false;
}

bool decodeArtist(json::ByteSource& source, Artist& out) {
    json::Reader rd(source);
    return decodeArtistValue(rd, out);
}

namespace {

// Reads `data` as a list of records: `fresh()` adds a fresh record and
// returns a Target for it.
template <class Fresh> bool readList(std::string_view data, ReadState& st, Fresh fresh) {
    json::Reader rd(data);
    json::Token t = rd.next();
    if (t == json::Token::BeginArray) {
        for (;;) {
            t = rd.next();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            if (t == json::Token::Null) {
                fresh();
            } else if (t == json::Token::BeginObject) {
                if (!readObject(rd, fresh(), st)) return false;
            } else {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
        }
    } else if (t == json::Token::Error) {
        return false;
    } else if (t != json::Token::Null) {
        st.mismatch = true;
        if (!skipRest(rd, t)) return false;
    }
    return rd.finish() && !st.mismatch;
}

} // namespace

bool decodeArtistList(std::string_view data, std::vector<Artist>& out) {
    std::vector<Artist> list;
    list.reserve(objectCountHint(data));
    ReadState st;
    if (!readList(data, st, [&] { return OwnedTarget(list.emplace_back(), st); })) return false;
    out = std::move(list);
    return true;
}

namespace {

// One pass over a list of records as data files spell them, straight from
// the bytes: an array of objects (or nulls) whose member names are spelled
// exactly, whose integers are integers, whose texts are strings (or null)
// and whose member lists are arrays of strings (or nulls). It takes only
// texts it can judge on its own and gives up on anything else (another name,
// a value of another kind, a \u escape, a byte that would be replaced, a
// syntax error): read() false means "not judged", never "refused", and the
// general reader then decides. What it accepts, it fills exactly as
// ViewTarget would.
//
// Each step takes the position and returns the one after what it read, or
// null when it gives up; the position stays in a register that no store
// into a record could be taken to change.
//
// The records of a data file are laid out alike. The first object with
// members is read member by member, and the bytes that lead up to each of
// its values (the brace or comma, the whitespace, the quoted name and the
// colon) are kept, with those that close it. Each later object is first
// matched against those bytes: where a lead matches, the bytes are the ones
// already read once and mean the same, so the position moves on by its
// length without a look at what they hold; from the first lead that does
// not match, the object is read member by member. The first object's leads
// after its first are guessed from that one (the same bytes around another
// name) and kept where the bytes match them. When the first object holds
// the nine fields in the order of Field, each lead is read by code that
// knows its field's kind, and one record's close, the comma and the next
// record's first lead are matched as one lead.
class QuickViews {
  public:
    QuickViews(std::string_view data, ArtistViews& out) : end_(data.data() + data.size()), out_(out) {}

    bool read(const char* p) {
        p = space(p);
        if (p == end_ || *p != '[') return false;
        p = space(p + 1);
        if (p == end_) return false;
        if (*p == ']') {
            ++p;
        } else {
            for (;;) {
                p = record(p);
                if (p == nullptr) return false;
                const char* mark = p;
                p = space(p);
                if (p == end_) return false;
                if (*p == ']') {
                    ++p;
                    break;
                }
                if (*p != ',') return false;
                p = space(p + 1);
                if (shape_ == Shape::Canonical && !nextTried_ && p != end_ && *p == '{') keepNext(mark, p);
            }
        }
        return space(p) == end_;
    }

  private:
    // Bytes kept from the first object: what leads up to one member's value
    // (with the value's opening quote or bracket when `opens` is set), or
    // what closes the object. Bytes past `length` are zero.
    struct Lead {
        alignas(16) char bytes[32];
        alignas(16) unsigned char care[32]; // 0xFF for the first `length` bytes, then zero
        uint32_t length;
        Field field;
        bool opens;
    };
    static constexpr size_t kMaxLeads = 16;
    // Canonical: learned, and the leads are those of all nine fields in
    // the order of Field, each of a text or list with its opening byte.
    enum class Shape { Unlearned, Learned, Canonical, None };

    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

    // Passes whitespace. The usual runs are none, one space, or a line
    // break and an indent of spaces: each is passed in one step (an indent
    // of up to eight).
    const char* space(const char* p) const {
        if (p == end_ || static_cast<unsigned char>(*p) > ' ') return p;
        if (*p == ' ' && end_ - p > 1 && static_cast<unsigned char>(p[1]) > ' ') return p + 1;
        if constexpr (std::endian::native == std::endian::little) {
            if (*p == '\n' && end_ - p > 8) {
                uint64_t w;
                std::memcpy(&w, p + 1, 8);
                // Nonzero bytes: those that are not a space; the lowest is the first.
                const uint64_t other = w ^ 0x2020202020202020ULL;
                if (other != 0) {
                    const char* q = p + 1 + (static_cast<unsigned>(std::countr_zero(other)) >> 3);
                    if (static_cast<unsigned char>(*q) > ' ') return q;
                }
            }
        }
        while (p != end_ && isSpace(*p))
            ++p;
        return p;
    }

    // Whether the bytes at p are those of `lead`.
    [[gnu::always_inline]] bool at(const char* p, const Lead& lead) const {
#if defined(__SSE2__)
        if (end_ - p >= 32) {
            // Bytes past the lead are masked to zero, as the lead's are.
            auto block = [&](size_t at) {
                const __m128i got = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)),
                                                  _mm_load_si128(reinterpret_cast<const __m128i*>(lead.care + at)));
                return _mm_cmpeq_epi8(got, _mm_load_si128(reinterpret_cast<const __m128i*>(lead.bytes + at)));
            };
            return _mm_movemask_epi8(_mm_and_si128(block(0), block(16))) == 0xFFFF;
        }
#endif
        return static_cast<size_t>(end_ - p) >= lead.length && std::memcmp(p, lead.bytes, lead.length) == 0;
    }

    // Sets lead.care for a lead of n bytes (n at most 32).
    static void setCare(Lead& lead, size_t n) {
#if defined(__SSE2__)
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i length = _mm_set1_epi8(static_cast<char>(n));
        _mm_store_si128(reinterpret_cast<__m128i*>(lead.care), _mm_cmplt_epi8(index, length));
        _mm_store_si128(reinterpret_cast<__m128i*>(lead.care + 16), _mm_cmplt_epi8(_mm_add_epi8(index, _mm_set1_epi8(16)), length));
#else
        std::memset(lead.care, 0xFF, n);
        std::memset(lead.care + n, 0, sizeof lead.care - n);
#endif
    }

    // Keeps [from, to) as the next lead, for a value of `f` (Field::None:
    // the close); false when it does not fit.
    bool keepLead(const char* from, const char* to, Field f, bool opens) {
        const auto n = static_cast<size_t>(to - from);
        if (n > sizeof close_.bytes || (f != Field::None && leadCount_ == kMaxLeads)) return false;
        Lead* lead = f == Field::None ? &close_ : &leads_[leadCount_++];
        setCare(*lead, n);
#if defined(__SSE2__)
        if (end_ - from >= 32) {
            for (size_t at : {0, 16}) {
                const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
                _mm_store_si128(reinterpret_cast<__m128i*>(lead->bytes + at),
                                _mm_and_si128(got, _mm_load_si128(reinterpret_cast<const __m128i*>(lead->care + at))));
            }
        } else
#endif
        {
            std::memset(lead->bytes, 0, sizeof lead->bytes);
            std::memcpy(lead->bytes, from, n);
        }
        lead->length = static_cast<uint32_t>(n);
        lead->field = f;
        lead->opens = opens;
        return true;
    }

    // The shape of the leads kept from a whole object.
    Shape learnedShape() const {
        if (leadCount_ != kMemberNames.size()) return Shape::Learned;
        for (size_t i = 0; i < leadCount_; ++i) {
            const Field f = static_cast<Field>(i);
            if (leads_[i].field != f || (!leads_[i].opens && f != Field::ID && f != Field::CreationDate)) return Shape::Learned;
        }
        return Shape::Canonical;
    }

    // The length of the quoted name of field `i` when p (at a quote) spells
    // it out with its closing quote, else 0.
    size_t quotedNameAt(const char* p, size_t i) const {
#if defined(__SSE2__)
        if (end_ - p >= 16) {
            const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(kQuotedNames[i].bytes));
            const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(got, want)));
            const unsigned need = (1u << kQuotedNames[i].length) - 1;
            return (equal & need) == need ? kQuotedNames[i].length : 0;
        }
#endif
        const size_t n = kQuotedNames[i].length;
        return static_cast<size_t>(end_ - p) >= n && std::memcmp(p, kQuotedNames[i].bytes, n) == 0 ? n : 0;
    }

    const char* null(const char* p) const {
        if (end_ - p < 4 || std::memcmp(p, "null", 4) != 0) return nullptr;
        return p + 4;
    }

    // A copy of a constant fresh record is a few vector stores, where
    // value-initialising one in place compiles to a string store that is
    // slow to start.
    static constexpr ArtistView kFresh{};

    // Keeps, as next_, the close, the bytes [from, to) between one record
    // and the next (whitespace, a comma, whitespace) and the first lead, when
    // they fit.
    void keepNext(const char* from, const char* to) {
        nextTried_ = true;
        const auto between = static_cast<size_t>(to - from);
        const size_t n = close_.length + between + leads_[0].length;
        if (n > sizeof next_.bytes) return;
        std::memset(next_.bytes, 0, sizeof next_.bytes);
        std::memcpy(next_.bytes, close_.bytes, close_.length);
        std::memcpy(next_.bytes + close_.length, from, between);
        std::memcpy(next_.bytes + close_.length + between, leads_[0].bytes, leads_[0].length);
        setCare(next_, n);
        next_.length = static_cast<uint32_t>(n);
        next_.field = Field::ID;
        next_.opens = false;
        hasNext_ = true;
    }

    // p is at a value: null or an object, each a fresh record.
    const char* record(const char* p) {
        if (p == end_) return nullptr;
        ArtistView& v = out_.records.emplace_back(kFresh);
        if (*p == 'n') return null(p);
        if (*p != '{') return nullptr;
        if (shape_ == Shape::Canonical) return canonical(p, v, std::make_index_sequence<kMemberNames.size()>{});
        if (shape_ == Shape::Unlearned) return learn(p, v, std::make_index_sequence<kMemberNames.size()>{});
        if (shape_ != Shape::Learned) return object(p + 1, v, nullptr, false);
        size_t i = 0;
        for (; i < leadCount_; ++i) {
            const Lead& lead = leads_[i];
            if (!at(p, lead)) break;
            p = value(p + lead.length - (lead.opens ? 1 : 0), v, lead.field);
            if (p == nullptr) return nullptr;
        }
        if (i == leadCount_ && at(p, close_)) return p + close_.length;
        return i == 0 ? object(p + 1, v, nullptr, false) : object(p, v, &leads_[i - 1], false);
    }

    // As record() past the opening brace at p, for the canonical shape:
    // each field's step knows its kind. Where next_ follows a record, the
    // next one is read on from its first value, into a record added here.
    template <size_t... I> [[gnu::noinline]] const char* canonical(const char* p, ArtistView& first, std::index_sequence<I...>) {
        ArtistView* v = &first;
        bool led = false; // the first lead was read as part of next_
        for (;;) {
            size_t matched = 0;
            if ((step<static_cast<Field>(I)>(p, *v, matched, led) && ...)) {
                if (hasNext_ && at(p, next_)) {
                    p += next_.length;
                    v = &out_.records.emplace_back(kFresh);
                    led = true;
                    continue;
                }
                if (at(p, close_)) return p + close_.length;
            }
            // With `led`, the first value is read or the read gives up.
            if (p == nullptr) return nullptr;
            return matched == 0 ? object(p + 1, *v, nullptr, false) : object(p, *v, &leads_[matched - 1], false);
        }
    }

    // Reads the lead of `F` and its value at p, if the lead is there (or,
    // for the first field with `led`, was read already); p becomes null
    // when the value is not taken.
    template <Field F> [[gnu::always_inline]] bool step(const char*& p, ArtistView& v, size_t& matched, bool led) {
        const Lead& lead = leads_[static_cast<size_t>(F)];
        if (F == Field::ID && led) {
            p = valueAfterLead<F>(p, v);
        } else {
            if (!at(p, lead)) return false;
            p = valueAfterLead<F>(p + lead.length, v);
        }
        if (p == nullptr) return false;
        ++matched;
        return true;
    }

    // As record() for the first object at p while nothing is learned: the
    // object is read as canonical() would read it, each lead kept as it is
    // found; from the first member that does not fit the canonical shape,
    // it is read (and learned) member by member. The leads after the first
    // are first guessed from it, and matched as canonical() matches them.
    template <size_t... I> const char* learn(const char* p, ArtistView& v, std::index_sequence<I...>) {
        size_t matched = 0;
        const char* q = p;
        if (!learnStep<Field::ID>(q, v, matched)) return q == nullptr ? nullptr : object(p + 1, v, nullptr, true);
        if (guessLeads()) {
            (guessedStep<static_cast<Field>(I)>(q, v, matched) && ...);
            if (q == nullptr) return nullptr;
            leadCount_ = matched; // the guesses from the first that did not match are dropped
        }
        if ((learnStep<static_cast<Field>(I)>(q, v, matched) && ...)) {
            const char* mark = q;
            q = space(q);
            if (q != end_ && *q == '}' && keepLead(mark, q + 1, Field::None, false)) {
                shape_ = Shape::Canonical;
                return q + 1;
            }
            q = mark;
        }
        if (q == nullptr) return nullptr;
        return object(q, v, &leads_[matched - 1], true);
    }

    // step() for the fields after the first, with guessed leads.
    template <Field F> bool guessedStep(const char*& p, ArtistView& v, size_t& matched) {
        if constexpr (F == Field::ID) {
            return true;
        } else {
            return step<F>(p, v, matched, false);
        }
    }

    // Guesses the leads of the fields after the first from the first one
    // (the opening brace, whitespace, "id" and what follows it up to the
    // value): a comma for the brace, the same bytes before and after the
    // name, and the value's opening quote or bracket. False, with fewer
    // than nine leads set, when they would not fit.
    bool guessLeads() {
#if defined(__SSE2__)
        const Lead& first = leads_[0];
        alignas(16) char from[64] = {};
        std::memcpy(from, first.bytes, sizeof first.bytes);
        size_t quote = 1; // where the name begins: past the brace and whitespace
        while (quote < first.length && from[quote] != '"')
            ++quote;
        const size_t rest = quote + kQuotedNames[0].length; // what follows the name
        if (quote > 16 || rest > first.length || first.length - rest > 16) return false;
        const size_t tail = first.length - rest;
        for (size_t f = 1; f < kMemberNames.size(); ++f) {
            const auto field = static_cast<Field>(f);
            const bool opens = field != Field::CreationDate;
            const size_t name = kQuotedNames[f].length;
            const size_t n = quote + name + tail + (opens ? 1 : 0);
            if (n > sizeof first.bytes) return false;
            // Each piece is stored sixteen bytes wide over the one before's excess.
            alignas(16) char guess[64] = {};
            _mm_storeu_si128(reinterpret_cast<__m128i*>(guess + 1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 1)));
            guess[0] = ',';
            _mm_storeu_si128(reinterpret_cast<__m128i*>(guess + quote),
                             _mm_load_si128(reinterpret_cast<const __m128i*>(kQuotedNames[f].bytes)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(guess + quote + name),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + rest)));
            if (opens) guess[n - 1] = field == Field::Members ? '[' : '"';
            Lead& lead = leads_[f];
            setCare(lead, n);
            for (size_t at : {0, 16}) {
                _mm_store_si128(reinterpret_cast<__m128i*>(lead.bytes + at),
                                _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(guess + at)),
                                              _mm_load_si128(reinterpret_cast<const __m128i*>(lead.care + at))));
            }
            lead.length = static_cast<uint32_t>(n);
            lead.field = field;
            lead.opens = opens;
        }
        return true;
#else
        return false;
#endif
    }

    // Reads the member of `F` at p (the opening brace or the end of the
    // previous value), keeping its lead, if it has the canonical shape;
    // false, with p unchanged, when it has not; false, with p null, when
    // its value is not taken.
    template <Field F> bool learnStep(const char*& p, ArtistView& v, size_t& matched) {
        if (static_cast<size_t>(F) < matched) return true; // read with a guessed lead
        const char* mark = p;
        const char* q = space(F == Field::ID ? p + 1 : p);
        if constexpr (F != Field::ID) {
            if (q == end_ || *q != ',') return false;
            q = space(q + 1);
        }
        if (q == end_ || *q != '"') return false;
        const size_t len = quotedNameAt(q, static_cast<size_t>(F));
        if (len == 0) return false;
        q = space(q + len);
        if (q == end_ || *q != ':') return false;
        q = space(q + 1);
        if (q == end_) return false;
        constexpr bool kOpens = F != Field::ID && F != Field::CreationDate;
        if constexpr (kOpens) {
            if (*q != (F == Field::Members ? '[' : '"')) return false;
            ++q;
        }
        if (!keepLead(mark, q, F, kOpens)) return false;
        p = valueAfterLead<F>(q, v);
        if (p == nullptr) return false;
        ++matched;
        return true;
    }

    // Reads the value of `F` just past its canonical lead, which holds a
    // text's opening quote or a list's bracket, into a record read in field
    // order (so it has no list yet).
    template <Field F> [[gnu::always_inline]] const char* valueAfterLead(const char* p, ArtistView& v) {
        if constexpr (F == Field::ID) {
            return integer(p, v.ID);
        } else if constexpr (F == Field::CreationDate) {
            return integer(p, v.CreationDate);
        } else if constexpr (F == Field::Members) {
            return list<true>(p, v);
        } else {
            return text(p, v.*kTextSlots[static_cast<size_t>(F)]);
        }
    }

    // Reads the rest of an object member by member: p is just past its
    // opening brace (`last` null) or just past the value that `last` led to.
    // With `learn`, the leads found join those kept (`last` is the last of
    // them), and the object's shape is learned once it closes.
    const char* object(const char* p, ArtistView& v, const Lead* last, bool learn) {
        const char* mark = last == nullptr ? p - 1 : p; // where the next lead begins
        // Data files write the members in the order of Field: the name
        // after one member's is first checked against the next field's.
        size_t guess = 0;
        p = space(p);
        if (p == end_) return nullptr;
        if (*p == '}') {
            // An empty object teaches nothing; one that closes just past its
            // last lead's value has its close learned.
            if (learn && last != nullptr) shape_ = keepLead(mark, p + 1, Field::None, false) ? learnedShape() : Shape::None;
            return p + 1;
        }
        if (last != nullptr) {
            if (*p != ',') return nullptr;
            p = space(p + 1);
            if (p == end_) return nullptr;
            guess = static_cast<size_t>(last->field) + 1 == kMemberNames.size() ? 0 : static_cast<size_t>(last->field) + 1;
        }
        for (;;) {
            if (*p != '"') return nullptr;
            Field f;
            if (const size_t len = quotedNameAt(p, guess); len != 0) {
                f = static_cast<Field>(guess);
                p += len;
            } else {
                const char* name = p + 1;
                p = json::plainRunEnd(name, end_);
                if (p == end_ || *p != '"') return nullptr;
                f = exactField(std::string_view(name, static_cast<size_t>(p - name)));
                if (f == Field::None) return nullptr;
                ++p;
            }
            guess = static_cast<size_t>(f) + 1 == kMemberNames.size() ? 0 : static_cast<size_t>(f) + 1;
            p = space(p);
            if (p == end_ || *p != ':') return nullptr;
            p = space(p + 1);
            if (p == end_) return nullptr;
            // A text's opening quote and a list's bracket join the lead.
            const bool opens = f == Field::Members ? *p == '[' : f != Field::ID && f != Field::CreationDate && *p == '"';
            if (learn && !keepLead(mark, p + (opens ? 1 : 0), f, opens)) {
                learn = false;
                shape_ = Shape::None;
            }
            p = value(p, v, f);
            if (p == nullptr) return nullptr;
            mark = p;
            p = space(p);
            if (p == end_) return nullptr;
            if (*p == '}') {
                if (learn) shape_ = keepLead(mark, p + 1, Field::None, false) ? learnedShape() : Shape::None;
                return p + 1;
            }
            if (*p != ',') return nullptr;
            p = space(p + 1);
            if (p == end_) return nullptr;
        }
    }

    // The text field of an ArtistView that `f` names; null for the others.
    static constexpr std::array<std::string_view ArtistView::*, 9> kTextSlots = {
        nullptr,
        &ArtistView::Image,
        &ArtistView::Name,
        nullptr,
        nullptr,
        &ArtistView::FirstAlbum,
        &ArtistView::Locations,
        &ArtistView::ConcertDates,
        &ArtistView::Relations,
    };

    // p is at the first byte of the value of `f`.
    const char* value(const char* p, ArtistView& v, Field f) {
        switch (f) {
        case Field::ID:
            return valueOf<Field::ID>(p, v);
        case Field::Image:
            return valueOf<Field::Image>(p, v);
        case Field::Name:
            return valueOf<Field::Name>(p, v);
        case Field::Members:
            return valueOf<Field::Members>(p, v);
        case Field::CreationDate:
            return valueOf<Field::CreationDate>(p, v);
        case Field::FirstAlbum:
            return valueOf<Field::FirstAlbum>(p, v);
        case Field::Locations:
            return valueOf<Field::Locations>(p, v);
        case Field::ConcertDates:
            return valueOf<Field::ConcertDates>(p, v);
        case Field::Relations:
            return valueOf<Field::Relations>(p, v);
        default:
            return nullptr;
        }
    }

    // As value(), for a field known where it is written.
    template <Field F> [[gnu::always_inline]] const char* valueOf(const char* p, ArtistView& v) {
        if (*p == 'n') return nullValue(p, v, F);
        if constexpr (F == Field::ID) {
            return integer(p, v.ID);
        } else if constexpr (F == Field::CreationDate) {
            return integer(p, v.CreationDate);
        } else if constexpr (F == Field::Members) {
            return members(p, v);
        } else {
            return string(p, v.*kTextSlots[static_cast<size_t>(F)]);
        }
    }

    // p is at a null, the value of `f`.
    [[gnu::noinline]] const char* nullValue(const char* p, ArtistView& v, Field f) {
        p = null(p);
        if (p != nullptr && f == Field::Members && v.hasMembers) {
            out_.members.resize(v.membersBegin);
            v.hasMembers = false;
            v.membersCount = 0;
        }
        return p;
    }

    // An integer literal: -?(0|[1-9][0-9]*) within the signed 64-bit range.
    // What follows it is left to the caller, which always reads on to a
    // comma, a closing brace or a lead: a fraction, an exponent or a digit
    // after a leading zero makes that read give up.
    [[gnu::always_inline]] const char* integer(const char* p, int64_t& out) const {
        uint64_t v = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (v >= 10) return signedInteger(p, out);
        const char* digits = p++;
        if (v != 0) {
            for (unsigned d; p != end_ && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
                v = v * 10 + d; // wraps harmlessly past 19 digits: that value is not used
            if (p - digits > 18) return signedInteger(digits, out);
        }
        out = static_cast<int64_t>(v);
        return p;
    }

    // As integer(), for the rarer ones: those with a sign, and those of
    // nineteen digits or more, which may not fit.
    [[gnu::noinline]] const char* signedInteger(const char* p, int64_t& out) const {
        const char* start = p;
        const bool negative = *p == '-';
        if (negative && ++p == end_) return nullptr;
        uint64_t v = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (v >= 10) return nullptr;
        const char* digits = p++;
        if (v != 0) {
            for (unsigned d; p != end_ && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
                v = v * 10 + d; // wraps harmlessly past 19 digits: that value is not used
            if (p - digits > 18) {
                if (!json::integerValue(std::string_view(start, static_cast<size_t>(p - start)), out)) return nullptr;
                return p;
            }
        }
        out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
        return p;
    }

#if defined(__SSE2__)
    // Bit i set: p[i] ends a plain run (a quote, a backslash, a control, a
    // non-ASCII byte), for i below 16.
    unsigned stopMask(const char* p) const {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Flipping bit 1 turns '"' (0x22) into 0x20 and keeps every byte
        // below 0x20 there; 0x20 and 0x21 move up to 0x22 and 0x23. As
        // signed bytes, bytes >= 0x80 stay below 0x21 too: one compare
        // finds the quotes, the controls and the non-ASCII bytes.
        const __m128i stops = _mm_or_si128(_mm_cmplt_epi8(_mm_xor_si128(v, bitOneBytes_), belowBytes_),
                                           _mm_cmpeq_epi8(v, backslashBytes_));
        return static_cast<unsigned>(_mm_movemask_epi8(stops));
    }
#endif

#if defined(__SSE2__)
    // The closing quote of a text that begins at p and ends within the
    // sixteen bytes there, with nothing before the quote but plain bytes
    // and two-byte UTF-8 sequences; null when there is anything else to
    // judge. At least sixteen bytes are left at p.
    [[gnu::always_inline]] const char* closeInBlock(const char* p) {
        unsigned stops = stopMask(p);
        while (stops != 0) {
            const auto i = static_cast<unsigned>(std::countr_zero(stops));
            const char* stop = p + i;
            if (*stop == '"') return stop;
            if (!pairInBlock(stop, i)) return nullptr;
            stops &= stops - 1;
            stops &= stops - 1;
        }
        return nullptr;
    }

    // Whether `stop`, byte i of a block of sixteen, begins a valid two-byte
    // UTF-8 sequence (a lead byte C2 to DF and a continuation byte, also a
    // stop) that ends within the block.
    [[gnu::always_inline]] static bool pairInBlock(const char* stop, unsigned i) {
        return i != 15 && static_cast<unsigned char>(*stop) - 0xC2u <= 0xDFu - 0xC2u &&
               (static_cast<unsigned char>(stop[1]) & 0xC0u) == 0x80u;
    }
#endif

    // p is at a value that must be a string.
    [[gnu::always_inline]] const char* string(const char* p, std::string_view& out) {
        if (*p != '"') return nullptr;
        return text(p + 1, out);
    }

    // p is just past the opening quote of a string. Blocks of sixteen bytes
    // are judged while they fit: the first quote in one closes the text
    // unless a stop before it says otherwise; a two-byte UTF-8 sequence
    // within the block is judged on the spot.
    [[gnu::always_inline]] const char* text(const char* p, std::string_view& out) {
        const char* start = p;
#if defined(__SSE2__)
        const char* const end = end_; // not reloaded after each store into `out`
        while (end - p >= 16) {
            unsigned stops = stopMask(p);
            // Two blocks a step while they fit.
            if (stops == 0 && end - p >= 32) {
                stops = stopMask(p + 16);
                p += 16;
                if (stops == 0) {
                    p += 16;
                    continue;
                }
            }
            while (stops != 0) {
                const auto i = static_cast<unsigned>(std::countr_zero(stops));
                const char* stop = p + i;
                if (*stop == '"') {
                    out = std::string_view(start, static_cast<size_t>(stop - start));
                    return stop + 1;
                }
                if (!pairInBlock(stop, i)) return stringRest(start, p, out);
                stops &= stops - 1;
                stops &= stops - 1;
            }
            p += 16;
        }
#endif
        return stringRest(start, p, out);
    }

    // The rest of a string whose text begins at `start`, from p, where a
    // block holds a stop other than a closing quote or too few bytes are
    // left for a block: an escape, a non-ASCII byte, a text near the end
    // of the data. Each non-ASCII byte begins a sequence that must be
    // valid; the next block starts past one that runs over a block's end.
    [[gnu::noinline]] const char* stringRest(const char* start, const char* p, std::string_view& out) {
#if defined(__SSE2__)
        while (end_ - p >= 16) {
            unsigned stops = stopMask(p);
            const char* next = p + 16;
            while (stops != 0) {
                const char* stop = p + static_cast<unsigned>(std::countr_zero(stops));
                if (*stop == '"') {
                    out = std::string_view(start, static_cast<size_t>(stop - start));
                    return stop + 1;
                }
                if (*stop == '\\') return escaped(start, stop, out);
                const char* past = sequence(stop);
                if (past == nullptr) return nullptr;
                if (past >= next) {
                    next = past;
                    break;
                }
                stops &= ~0u << (past - p);
            }
            p = next;
        }
#endif
        for (;;) {
            p = json::plainRunEnd(p, end_);
            if (p == end_) return nullptr;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = std::string_view(start, static_cast<size_t>(p - start));
                return p + 1;
            }
            if (c == '\\') return escaped(start, p, out);
            p = sequence(p);
            if (p == nullptr) return nullptr;
        }
    }

    // p is at a byte that ends a plain run: passes the valid UTF-8
    // sequence it begins.
    const char* sequence(const char* p) const {
        if (static_cast<unsigned char>(*p) < 0x80) return nullptr;
        char32_t cp;
        const size_t len =
            json::decodeUtf8Sequence(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end_ - p), cp);
        return len == 0 ? nullptr : p + len;
    }

    // The string began at `start`; p is at its first backslash. Its text
    // is decoded straight into a kept copy.
    const char* escaped(const char* start, const char* p, std::string_view& out) {
        std::string& text = out_.texts.emplace_front(start, static_cast<size_t>(p - start));
        for (;;) {
            const char* run = p;
            p = json::plainRunEnd(p, end_);
            text.append(run, static_cast<size_t>(p - run));
            if (p == end_) return nullptr;
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                out = text;
                return p + 1;
            }
            if (c == '\\') {
                if (end_ - p < 2) return nullptr;
                char e;
                switch (p[1]) {
                case '"':
                case '\\':
                case '/':
                    e = p[1];
                    break;
                case 'b':
                    e = '\b';
                    break;
                case 'f':
                    e = '\f';
                    break;
                case 'n':
                    e = '\n';
                    break;
                case 'r':
                    e = '\r';
                    break;
                case 't':
                    e = '\t';
                    break;
                default:
                    return nullptr;
                }
                text.push_back(e);
                p += 2;
                continue;
            }
            const char* seq = p;
            p = sequence(p);
            if (p == nullptr) return nullptr;
            text.append(seq, static_cast<size_t>(p - seq));
        }
    }

    // p is at the value of "members": an array of strings and nulls,
    // written over the record's list as ViewTarget::readMembers does.
    const char* members(const char* p, ArtistView& v) {
        if (*p != '[') return nullptr;
        return list(p + 1, v);
    }

    // As members(), from just past the opening bracket.
    // With kFirst, the record has had no list yet.
    template <bool kFirst = false> [[gnu::always_inline]] const char* list(const char* p, ArtistView& v) {
        std::vector<std::string_view>& list = out_.members;
        if (kFirst || !v.hasMembers) {
            v.hasMembers = true;
            v.membersBegin = list.size();
            v.membersCount = 0;
        }
        const size_t begin = v.membersBegin;
        // The record's list is the end of list: its first `old` elements
        // are written over in order, the others appended; a null element
        // leaves what was there (empty past the old list's end). The list
        // is cut to the array's length at the end.
        const size_t old = kFirst ? 0 : list.size() - begin;
        size_t n = 0;
        auto put = [&](std::string_view text) {
            if (n < old)
                list[begin + n] = text;
            else
                list.push_back(text);
            ++n;
        };
        auto skip = [&] {
            if (n >= old) list.emplace_back();
            ++n;
        };
        const char* const end = end_;
        p = space(p);
        if (p == end) return nullptr;
        if (*p == ']') {
            ++p;
        } else {
            for (;;) {
                if (*p == '"') {
                    const char* text = p + 1;
                    bool taken = false; // text is just past the closing quote of a name taken
#if defined(__SSE2__)
                    // Names shorter than sixteen bytes with nothing to
                    // judge, apart by a comma and a space as data files
                    // write them: each is found by its block's first stop.
                    while (end - text >= 20) {
                        const char* close = closeInBlock(text);
                        if (close == nullptr) break;
                        put(std::string_view(text, static_cast<size_t>(close - text)));
                        if (std::memcmp(close, "\", \"", 4) != 0) {
                            if (close[1] == ']') {
                                p = close + 2;
                                goto closed;
                            }
                            text = close + 1;
                            taken = true;
                            break;
                        }
                        text = close + 4;
                    }
#endif
                    if (taken) {
                        p = text;
                    } else {
                        std::string_view name;
                        p = string(text - 1, name);
                        if (p == nullptr) return nullptr;
                        put(name);
                    }
                } else {
                    p = null(p);
                    if (p == nullptr) return nullptr;
                    skip();
                }
                p = space(p);
                if (p == end) return nullptr;
                if (*p == ']') {
                    ++p;
                    break;
                }
                if (*p != ',') return nullptr;
                p = space(p + 1);
                if (p == end) return nullptr;
            }
        }
    closed:
        // A first list was only ever appended to.
        if constexpr (!kFirst) list.resize(begin + n);
        v.membersCount = n;
        return p;
    }

#if defined(__SSE2__)
    // Sixteen of 0x02, '\\' and 0x21, held here so that a text's blocks are
    // compared with them without each text first loading its own.
    const __m128i bitOneBytes_ = _mm_set1_epi8(0x02);
    const __m128i backslashBytes_ = _mm_set1_epi8('\\');
    const __m128i belowBytes_ = _mm_set1_epi8(0x21);
#endif
    const char* end_;
    ArtistViews& out_;
    Shape shape_ = Shape::Unlearned;
    size_t leadCount_ = 0;
    Lead close_;             // set once shape_ is Learned
    bool nextTried_ = false; // keepNext() was called
    bool hasNext_ = false;
    Lead next_;                         // set when hasNext_
    std::array<Lead, kMaxLeads> leads_; // the first leadCount_ are set
};

// decodeArtistViews() for data the quick reader does not judge. Out of
// line, so that the general reader's buffer is not part of every call's
// stack frame.
[[gnu::noinline]] bool decodeViewsGenerally(std::string_view data, ArtistViews& out) {
    ArtistViews views;
    views.records.reserve(objectCountHint(data));
    ReadState st;
    if (!readList(data, st, [&] { return ViewTarget(views, views.records.emplace_back(), data, st); })) return false;
    out = std::move(views);
    return true;
}

} // namespace

bool decodeArtistViews(std::string_view data, ArtistViews& out) {
    {
        ArtistViews views;
        // The storage `out` brings, if any, is reused; its contents are not.
        views.records.swap(out.records);
        views.records.clear();
        views.members.swap(out.members);
        views.members.clear();
        // Room for records of about 128 bytes and names of about 64: both
        // vectors then grow rarely, if at all.
        views.records.reserve(std::min<size_t>(data.size() / 128 + 1, 256));
        views.members.reserve(std::min<size_t>(data.size() / 64 + 1, 512));
        if (QuickViews(data, views).read(data.data())) {
            out = std::move(views);
            return true;
        }
    }
    return decodeViewsGenerally(data, out);
}

} // namespace server
