#include "server/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "http/responses.h"
#include "server/artist.h"
#include "tmpl/analysis.h"
#include "tmpl/render.h"
#include "tmpl/template.h"
#include "tmpl/value.h"

namespace server {
namespace {

// Paths relative to the working directory, joined from fixed components.
constexpr const char* kDataPath = "api/artists.json";
constexpr const char* kTemplatePath = "templates/index.html";

// Reads the whole file at `path` into `out`, straight into its buffer.
// Returns false when it cannot be opened or read. Opened without blocking:
// a pipe in the file's place reads as empty rather than holding up the
// event loop until some writer comes.
bool readWholeFile(const char* path, std::string& out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    size_t size = 4096;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0;
    if (regular) size = static_cast<size_t>(st.st_size) + 1;
    out.resize(size);
    size_t len = 0;
    bool ok = true;
    for (;;) {
        // The file may have grown since fstat: read until the end, whatever its size.
        if (len == out.size()) out.resize(out.size() * 2);
        const size_t asked = out.size() - len;
        ssize_t n = ::read(fd, out.data() + len, asked);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        len += static_cast<size_t>(n);
        // A regular file gives fewer bytes than asked only at its end: one
        // read, asking one byte more than its size, reads it whole.
        if (regular && static_cast<size_t>(n) < asked) break;
    }
    ::close(fd);
    out.resize(len);
    return ok;
}

// A record as the template sees it: fields by their Go-style names.
class ArtistRecord : public tmpl::Record {
  public:
    ArtistRecord(const ArtistView& a, std::span<const std::string_view> allMembers) : a_(&a) {
        if (a.hasMembers) members_ = tmpl::StringViewList(allMembers.subspan(a.membersBegin, a.membersCount));
    }

    bool field(std::string_view name, tmpl::Value& out) const override {
        switch (name.size()) {
        case 2:
            if (name == "ID") return out = tmpl::Value::integer(a_->ID), true;
            break;
        case 4:
            if (name == "Name") return out = tmpl::Value::string(a_->Name), true;
            break;
        case 5:
            if (name == "Image") return out = tmpl::Value::string(a_->Image), true;
            break;
        case 7:
            if (name == "Members") {
                out = a_->hasMembers ? tmpl::Value::list(&members_) : tmpl::Value::absentList();
                return true;
            }
            break;
        case 9:
            if (name == "Locations") return out = tmpl::Value::string(a_->Locations), true;
            if (name == "Relations") return out = tmpl::Value::string(a_->Relations), true;
            break;
        case 10:
            if (name == "FirstAlbum") return out = tmpl::Value::string(a_->FirstAlbum), true;
            break;
        case 12:
            if (name == "CreationDate") return out = tmpl::Value::integer(a_->CreationDate), true;
            if (name == "ConcertDates") return out = tmpl::Value::string(a_->ConcertDates), true;
            break;
        default:
            break;
        }
        return false;
    }

    std::span<const std::string_view> fieldNames() const override { return kFieldNames; }

  private:
    static constexpr std::array<std::string_view, 9> kFieldNames = {
        "ID", "Image", "Name", "Members", "CreationDate", "FirstAlbum", "Locations", "ConcertDates", "Relations"};

    const ArtistView* a_;
    tmpl::StringViewList members_;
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
    std::vector<ArtistRecord> records;
    records.reserve(artists.records.size());
    for (const ArtistView& a : artists.records)
        records.emplace_back(a, artists.members);
    tmpl::RecordSpanList<ArtistRecord> list(records);
    const tmpl::Global globals[] = {{"artists", tmpl::Value::list(&list)}};
    return tmpl::render(page, globals, sink);
}

void homeHandler(http::ResponseWriter& w, http::Request&) {
    // 1. the data file
    std::string data;
    if (!readWholeFile(kDataPath, data)) {
        http::error(w, "Impossible de lire api/artists.json", 500);
        return;
    }
    // 2. its records
    ArtistViews artists; // views into `data`, which outlives them
    if (!decodeArtistViews(data, artists)) {
        http::error(w, "Erreur JSON", 500);
        return;
    }
    // 3. the template
    std::string source;
    tmpl::Template page;
    if (!readWholeFile(kTemplatePath, source) || tmpl::parse(source, page) != tmpl::ParseStatus::Ok) {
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
