#include "server/artist.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "json/writer.h"
#include "server/artist_fields.h"

namespace server {
namespace {

// The text fields of a record, by ArtistField; null where the field is not a text.
template <class Record, class Text>
constexpr std::array<Text Record::*, 9> kTextFields = {
    nullptr, &Record::Image, &Record::Name, nullptr, nullptr, &Record::FirstAlbum, &Record::Locations, &Record::ConcertDates, &Record::Relations,
};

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
    int64_t& integer(ArtistField f) { return f == ArtistField::ID ? a_.ID : a_.CreationDate; }
    void text(ArtistField f, json::Reader& rd) { rd.moveText(a_.*kTextFields<Artist, std::string>[static_cast<size_t>(f)]); }
    void dropMembers() { a_.Members.reset(); }

    // Reads the elements of a "members" array whose BeginArray was just
    // read, over the list already there.
    bool readMembers(json::Reader& rd) {
        std::vector<std::string>& list = a_.Members ? *a_.Members : a_.Members.emplace();
        std::vector<std::string>& tail = st_.tail;
        tail.clear();
        size_t n = 0;
        for (;;) {
            json::Token t = rd.nextString();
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

// Where a read of a buffer puts what it finds in an ArtistView of `all`:
// texts stay views of the buffer where they are spelled out there, other
// texts are kept in all.texts. The record being read owns the members at
// the end of all.members, so its list is rewritten in place.
class ViewTarget {
  public:
    ViewTarget(ArtistViews& all, ArtistView& v, ReadState& st) : all_(all), v_(v), st_(st) {}
    int64_t& integer(ArtistField f) { return f == ArtistField::ID ? v_.ID : v_.CreationDate; }
    void text(ArtistField f, json::Reader& rd) { v_.*kTextFields<ArtistView, std::string_view>[static_cast<size_t>(f)] = keep(rd); }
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
            json::Token t = rd.nextString();
            if (t == json::Token::EndArray) break;
            if (t == json::Token::Error) return false;
            // The record's list is the end of all.members: past it, the list grows.
            if (v_.membersBegin + n == list.size()) list.emplace_back();
            std::string_view& slot = list[v_.membersBegin + n];
            if (t == json::Token::String) {
                slot = keep(rd);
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
    // The text just read: a view of the input where it is spelled out there,
    // else a kept copy.
    std::string_view keep(const json::Reader& rd) {
        if (!rd.textIsCopy()) return rd.text();
        return all_.texts.emplace_front(rd.text());
    }

    ArtistViews& all_;
    ArtistView& v_;
    ReadState& st_;
};

// The rest of a member's value whose first token `t` is not of the kind
// its field takes: null leaves the field as it was, anything else is read
// to its end and sets st.mismatch. False on a syntax error.
bool otherValue(json::Reader& rd, json::Token t, ReadState& st) {
    if (t == json::Token::Error) return false;
    if (t == json::Token::Null) return true;
    st.mismatch = true;
    return skipRest(rd, t);
}

template <class Target> bool readInteger(json::Reader& rd, Target& target, ArtistField f, ReadState& st) {
    const json::Token t = rd.nextNumber();
    if (t != json::Token::Number) return otherValue(rd, t, st);
    if (!rd.integer(target.integer(f))) st.mismatch = true;
    return true;
}

template <class Target> bool readText(json::Reader& rd, Target& target, ArtistField f, ReadState& st) {
    const json::Token t = rd.nextString();
    if (t != json::Token::String) return otherValue(rd, t, st);
    target.text(f, rd);
    return true;
}

template <class Target> bool readMemberList(json::Reader& rd, Target& target, ReadState& st) {
    const json::Token t = rd.next();
    if (t == json::Token::BeginArray) return target.readMembers(rd);
    if (t == json::Token::Null) {
        target.dropMembers();
        return true;
    }
    return otherValue(rd, t, st);
}

// Reads the members of an object whose BeginObject was just read into
// `target`. Returns false on a syntax error; sets st.mismatch for a value
// of the wrong kind and reads on.
template <class Target> bool readObject(json::Reader& rd, Target target, ReadState& st) {
    for (;;) {
        const json::Token t = rd.nextKey();
        if (t == json::Token::EndObject) return true;
        if (t != json::Token::Key) return false;
        const ArtistField f = matchArtistField(rd.text());
        bool ok;
        switch (f) {
        case ArtistField::ID:
        case ArtistField::CreationDate:
            ok = readInteger(rd, target, f, st);
            break;
        case ArtistField::Members:
            ok = readMemberList(rd, target, st);
            break;
        case ArtistField::None:
            ok = rd.skipValue();
            break;
        default:
            ok = readText(rd, target, f, st);
            break;
        }
        if (!ok) return false;
    }
}

// Records to make room for before reading a list: one per 128 bytes of
// text (about what a record of a data file takes), at most 256.
size_t recordCountHint(std::string_view data) { return std::min<size_t>(data.size() / 128 + 1, 256); }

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

// Reads `data` as a list of records into `views`, which is empty.
bool readList(std::string_view data, ArtistViews& views) {
    ReadState st;
    auto fresh = [&] { return ViewTarget(views, views.records.emplace_back(), st); };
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

bool decodeArtistViews(std::string_view data, ArtistViews& out) {
    ArtistViews views;
    // The storage `out` brings, if any, is reused; its contents are not.
    views.records.swap(out.records);
    views.records.clear();
    views.members.swap(out.members);
    views.members.clear();
    views.records.reserve(recordCountHint(data));
    if (!readList(data, views)) return false;
    out = std::move(views);
    return true;
}

Artist artistOf(const ArtistViews& views, const ArtistView& v) {
    Artist a;
    a.ID = v.ID;
    a.Image = v.Image;
    a.Name = v.Name;
    if (v.hasMembers) {
        const auto first = views.members.begin() + static_cast<std::ptrdiff_t>(v.membersBegin);
        a.Members.emplace(first, first + static_cast<std::ptrdiff_t>(v.membersCount));
    }
    a.CreationDate = v.CreationDate;
    a.FirstAlbum = v.FirstAlbum;
    a.Locations = v.Locations;
    a.ConcertDates = v.ConcertDates;
    a.Relations = v.Relations;
    return a;
}

bool decodeArtistList(std::string_view data, std::vector<Artist>& out) {
    ArtistViews views;
    if (!decodeArtistViews(data, views)) return false;
    std::vector<Artist> list;
    list.reserve(views.records.size());
    for (const ArtistView& v : views.records)
        list.push_back(artistOf(views, v));
    out = std::move(list);
    return true;
}

} // namespace server
