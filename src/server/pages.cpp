#include "server/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/responses.h"
#include "server/artist.h"
#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "support/reusable_storage.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace server {
namespace {

// Paths relative to the working directory, joined from fixed components.
constexpr const char* kDataPath = "api/artists.json";
constexpr const char* kTemplatePath = "templates/index.html";

// A file's bytes, in memory the read fills without clearing it first: the
// block the thread kept for files of this Kind when it has one.
template <class Kind> class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { support::ReusableArrays<char, Kind>::give(std::move(block_)); }

    std::string_view view() const { return {block_.data.get(), size_}; }

    // Reads the whole file at `path`. Returns false when it cannot be opened
    // or read. Opened without blocking: a pipe in the file's place reads as
    // empty rather than holding up the event loop until some writer comes.
    bool read(const char* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st;
        size_t cap = 4096;
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
        if (regular) cap = static_cast<size_t>(st.st_size) + 1;
        block_ = support::ReusableArrays<char, Kind>::take(cap);
        cap = block_.size;
        size_t len = 0;
        bool ok = true;
        for (;;) {
            // The file may have grown since fstat: read until the end, whatever its size.
            if (len == cap) {
                support::ReusableArray<char> bigger{std::unique_ptr<char[]>(new char[cap * 2]), cap * 2};
                std::memcpy(bigger.data.get(), block_.data.get(), len);
                block_ = std::move(bigger);
                cap *= 2;
            }
            const size_t asked = cap - len;
            ssize_t n = ::read(fd, block_.data.get() + len, asked);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            len += static_cast<size_t>(n);
            // A regular file gives fewer bytes than asked only at its end: one
            // read, asking at least one byte more than its size, reads it whole.
            if (regular && static_cast<size_t>(n) < asked) break;
        }
        ::close(fd);
        size_ = len;
        return ok;
    }

  private:
    support::ReusableArray<char> block_;
    size_t size_ = 0;
};

struct DataFile {};
struct TemplateFile {};

// Decoded records in vectors the thread kept.
struct ReusedViews {
    ArtistViews artists;
    ReusedViews() {
        artists.records = support::ReusableStorage<std::vector<ArtistView>>::take();
        artists.members = support::ReusableStorage<std::vector<std::string_view>>::take();
    }
    ReusedViews(const ReusedViews&) = delete;
    ReusedViews& operator=(const ReusedViews&) = delete;
    ~ReusedViews() {
        support::ReusableStorage<std::vector<ArtistView>>::give(artists.records);
        support::ReusableStorage<std::vector<std::string_view>>::give(artists.members);
    }
};

// The record's fields as the template names them, in the order of its
// JSON form and of its field table.
constexpr std::array<std::string_view, 9> kArtistFields = {
    "ID", "Image", "Name", "Members", "CreationDate", "FirstAlbum", "Locations", "ConcertDates", "Relations"};

// Position of `name` in kArtistFields, or -1.
int artistFieldIndex(std::string_view name) {
    switch (name.size()) {
    case 2:
        return name == "ID" ? 0 : -1;
    case 4:
        return name == "Name" ? 2 : -1;
    case 5:
        return name == "Image" ? 1 : -1;
    case 7:
        return name == "Members" ? 3 : -1;
    case 9:
        return name == "Locations" ? 6 : name == "Relations" ? 8 : -1;
    case 10:
        return name == "FirstAlbum" ? 5 : -1;
    case 12:
        return name == "CreationDate" ? 4 : name == "ConcertDates" ? 7 : -1;
    default:
        return -1;
    }
}

// A record as the template sees it: fields by their Go-style names, kept as
// a table the renderer reads by position. Its table points into the record
// itself, so a record never moves once set.
class ArtistRecord : public tmpl::Record {
  public:
    ArtistRecord() = default;
    ArtistRecord(const ArtistRecord&) = delete;
    ArtistRecord& operator=(const ArtistRecord&) = delete;

    void set(const ArtistView& a, std::span<const std::string_view> allMembers) {
        if (a.hasMembers) members_ = tmpl::StringViewList(allMembers.subspan(a.membersBegin, a.membersCount));
        values_[0] = tmpl::Value::integer(a.ID);
        values_[1] = tmpl::Value::string(a.Image);
        values_[2] = tmpl::Value::string(a.Name);
        values_[3] = a.hasMembers ? tmpl::Value::list(&members_) : tmpl::Value::absentList();
        values_[4] = tmpl::Value::integer(a.CreationDate);
        values_[5] = tmpl::Value::string(a.FirstAlbum);
        values_[6] = tmpl::Value::string(a.Locations);
        values_[7] = tmpl::Value::string(a.ConcertDates);
        values_[8] = tmpl::Value::string(a.Relations);
        setTable(kArtistFields, values_.data());
    }

    bool field(std::string_view name, tmpl::Value& out) const override {
        const int i = artistFieldIndex(name);
        if (i < 0) return false;
        out = values_[static_cast<size_t>(i)];
        return true;
    }

    std::span<const std::string_view> fieldNames() const override { return kArtistFields; }

  private:
    tmpl::StringViewList members_;
    std::array<tmpl::Value, kArtistFields.size()> values_;
};

// Rendered bytes go straight to the response.
class WriterSink : public tmpl::Sink {
  public:
    explicit WriterSink(http::ResponseWriter& w) : w_(w) {}
    bool write(std::string_view data) override { return w_.write(data); }
    // The page is complete: the writer may send its end with these bytes.
    bool writeLast(std::string_view data) override { return w_.writeLast(data); }

  private:
    http::ResponseWriter& w_;
};

} // namespace

tmpl::RenderStatus renderArtists(const tmpl::Template& page, const ArtistViews& artists, tmpl::Sink& sink) {
    const size_t n = artists.records.size();
    support::ReusableArray<ArtistRecord> records = support::ReusableArrays<ArtistRecord>::take(n);
    for (size_t i = 0; i < n; ++i)
        records.data[i].set(artists.records[i], artists.members);
    tmpl::RecordSpanList<ArtistRecord> list(std::span<const ArtistRecord>(records.data.get(), n));
    const tmpl::Global globals[] = {{kHomeGlobal, tmpl::Value::list(&list)}};
    const tmpl::RenderStatus status = tmpl::render(page, globals, sink);
    support::ReusableArrays<ArtistRecord>::give(std::move(records));
    return status;
}

std::span<const std::string_view> artistTemplateFields() { return kArtistFields; }

void homeHandler(http::ResponseWriter& w, http::Request&) {
    // 1. the data file
    FileBytes<DataFile> data;
    if (!data.read(kDataPath)) {
        http::error(w, "Impossible de lire api/artists.json", 500);
        return;
    }
    // 2. its records
    ReusedViews views;
    ArtistViews& artists = views.artists; // views into `data`, which outlives them
    if (!decodeArtistViews(data.view(), artists)) {
        http::error(w, "Erreur JSON", 500);
        return;
    }
    // 3. the template
    FileBytes<TemplateFile> source;
    tmpl::Template page;
    if (!source.read(kTemplatePath) || tmpl::parse(source.view(), page) != tmpl::ParseStatus::Ok) {
        http::error(w, "Erreur template", 500);
        return;
    }
    // 4. escaping analysis, then output; the outcome is not reported: a
    // refused template writes nothing, a failure part-way keeps what was written.
    if (tmpl::analyse(page) != tmpl::Refusal::None) return;
    WriterSink sink(w);
    renderArtists(page, artists, sink);
}

} // namespace server
