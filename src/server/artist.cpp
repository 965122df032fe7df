#include "server/artist.h"

#include <array>
#include <cstring>

#include "json/fold.h"
#include "json/writer.h"

namespace server {
namespace {

enum class Field { ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations, None };

constexpr std::array<std::string_view, 9> kMemberNames = {
    "id", "image", "name", "members", "creationDate", "firstAlbum", "locations", "concertDates", "relations",
};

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

// Reads the elements of a "members" array whose BeginArray was just read,
// over the list already there.
bool readMembers(json::Reader& rd, Artist& a, ReadState& st) {
    std::vector<std::string>& list = a.Members ? *a.Members : a.Members.emplace();
    std::vector<std::string>& tail = st.tail;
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
            st.mismatch = true;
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

// Reads the members of an object whose BeginObject was just read into `a`.
// Returns false on a syntax error; sets st.mismatch for a value of the wrong
// kind and reads on.
bool readObject(json::Reader& rd, Artist& a, ReadState& st) {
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
            int64_t& field = f == Field::ID ? a.ID : a.CreationDate;
            if (t == json::Token::Number) {
                if (!json::integerValue(rd.text(), field)) st.mismatch = true;
            } else if (t != json::Token::Null) {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        }
        case Field::Members:
            if (t == json::Token::Null) {
                a.Members.reset();
            } else if (t == json::Token::BeginArray) {
                if (!readMembers(rd, a, st)) return false;
            } else {
                st.mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        default:
            if (t == json::Token::String) {
                rd.moveText(*textField(a, f));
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
    if (t == json::Token::BeginObject) return readObject(rd, out, st) && !st.mismatch;
    if (t == json::Token::Error) return false;
    skipRest(rd, t);
    return false;
}

bool decodeArtist(json::ByteSource& source, Artist& out) {
    json::Reader rd(source);
    return decodeArtistValue(rd, out);
}

bool decodeArtistList(std::string_view data, std::vector<Artist>& out) {
    json::Reader rd(data);
    std::vector<Artist> list;
    list.reserve(objectCountHint(data));
    ReadState st;
    json::Token t = rd.next();
    if (t == json::Token::BeginArray) {
        for (;;) {
            t = rd.next();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            if (t == json::Token::Null) {
                list.emplace_back();
            } else if (t == json::Token::BeginObject) {
                if (!readObject(rd, list.emplace_back(), st)) return false;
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
    if (!rd.finish() || st.mismatch) return false;
    out = std::move(list);
    return true;
}

} // namespace server
