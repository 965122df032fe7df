#include "server/artist.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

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

bool decodeArtistViews(std::string_view data, ArtistViews& out) {
    ArtistViews views;
    // The storage `out` brings, if any, is reused; its contents are not.
    views.records.swap(out.records);
    views.records.clear();
    views.members.swap(out.members);
    views.members.clear();
    views.records.reserve(objectCountHint(data));
    ReadState st;
    if (!readList(data, st, [&] { return ViewTarget(views, views.records.emplace_back(), data, st); })) return false;
    out = std::move(views);
    return true;
}

} // namespace server
