#include "server/artist.h"

#include <array>

#include "json/fold.h"
#include "json/writer.h"

namespace server {
namespace {

enum class Field { ID, Image, Name, Members, CreationDate, FirstAlbum, Locations, ConcertDates, Relations, None };

constexpr std::array<std::string_view, 9> kMemberNames = {
    "id", "image", "name", "members", "creationDate", "firstAlbum", "locations", "concertDates", "relations",
};

Field matchField(std::string_view key) {
    for (size_t i = 0; i < kMemberNames.size(); ++i) {
        if (key == kMemberNames[i]) return static_cast<Field>(i);
    }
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

// Reads the elements of a "members" array whose BeginArray was just read,
// over the list already there.
bool readMembers(json::Reader& rd, Artist& a, bool& mismatch) {
    std::vector<std::string>& list = a.Members ? *a.Members : a.Members.emplace();
    size_t n = 0;
    for (;;) {
        json::Token t = rd.next();
        if (t == json::Token::EndArray) break;
        if (t == json::Token::Error) return false;
        if (t == json::Token::String) {
            if (n == list.size()) list.emplace_back();
            rd.moveText(list[n]);
        } else if (t == json::Token::Null) {
            if (n == list.size()) list.emplace_back();
        } else {
            mismatch = true;
            if (!skipRest(rd, t)) return false;
            if (n == list.size()) list.emplace_back();
        }
        ++n;
    }
    list.resize(n);
    return true;
}

// Reads the members of an object whose BeginObject was just read into `a`.
// Returns false on a syntax error; sets `mismatch` for a value of the wrong
// kind and reads on.
bool readObject(json::Reader& rd, Artist& a, bool& mismatch) {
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
                if (!json::integerValue(rd.text(), field)) mismatch = true;
            } else if (t != json::Token::Null) {
                mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        }
        case Field::Members:
            if (t == json::Token::Null) {
                a.Members.reset();
            } else if (t == json::Token::BeginArray) {
                if (!readMembers(rd, a, mismatch)) return false;
            } else {
                mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        default:
            if (t == json::Token::String) {
                rd.moveText(*textField(a, f));
            } else if (t != json::Token::Null) {
                mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
            break;
        }
    }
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
    bool mismatch = false;
    json::Token t = rd.next();
    if (t == json::Token::Null) return true;
    if (t == json::Token::BeginObject) return readObject(rd, out, mismatch) && !mismatch;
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
    bool mismatch = false;
    json::Token t = rd.next();
    if (t == json::Token::BeginArray) {
        for (;;) {
            t = rd.next();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            if (t == json::Token::Null) {
                list.emplace_back();
            } else if (t == json::Token::BeginObject) {
                if (!readObject(rd, list.emplace_back(), mismatch)) return false;
            } else {
                mismatch = true;
                if (!skipRest(rd, t)) return false;
            }
        }
    } else if (t == json::Token::Error) {
        return false;
    } else if (t != json::Token::Null) {
        mismatch = true;
        if (!skipRest(rd, t)) return false;
    }
    if (!rd.finish() || mismatch) return false;
    out = std::move(list);
    return true;
}

} // namespace server
