/*
 * Runs the home page's parser, analysis and renderer on files, and turns each outcome into an exit
 * status with diagnostics on err. check hands each template to checkTemplate; render decodes the
 * data before it looks at the template, then streams the page through FileSink. Both read with
 * readFile and print through report, and homePageNames tells the checker which names a template
 * can use.
 */
#include "template_tool/commands.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/artist.h"
#include "server/pages.h"
#include "template_tool/data_errors.h"
#include "tmpl/analysis.h"
#include "tmpl/diagnostics.h"
#include "tmpl/render.h"
#include "tmpl/template.h"

namespace template_tool {
namespace {

// Reads the whole file at `path` into `out`; on failure says why on `err`.
bool readFile(const std::string& path, std::string& out, const Output& o) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in.bad()) {
            out = std::move(bytes).str();
            return true;
        }
    }
    // With errno at 0 strerror would name no failure, so EIO takes its place.
    std::fprintf(o.err, "bandstand-template: %s: %s\n", path.c_str(), std::strerror(errno != 0 ? errno : EIO));
    return false;
}

tmpl::DataNames homePageNames() {
    tmpl::DataNames names;
    names.globals.push_back(server::kHomeGlobal);
    for (std::string_view f : server::artistTemplateFields())
        names.fields.push_back(f);
    return names;
}

// Prints the diagnostics; whether one of them is an error.
bool report(const std::string& file, std::string_view source, const std::vector<tmpl::Diagnostic>& ds, const Output& o) {
    bool error = false;
    for (const tmpl::Diagnostic& d : ds) {
        // The loop goes on after an error so that every diagnostic is printed; warnings alone
        // leave the result false.
        error = error || d.severity == tmpl::Diagnostic::Severity::Error;
        const std::string text = tmpl::formatDiagnostic(file, source, d, o.colour);
        std::fwrite(text.data(), 1, text.size(), o.err);
    }
    return error;
}

// Rendered bytes go to a stdio stream.
class FileSink : public tmpl::Sink {
  public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    // A short count is a failure. stdio may still hold the bytes back, so true does not prove that
    // they arrived; render() finds that out with fflush.
    bool write(std::string_view data) override { return std::fwrite(data.data(), 1, data.size(), f_) == data.size(); }

  private:
    std::FILE* f_;
};

const char* stopReason(tmpl::RenderStatus s) {
    switch (s) {
    case tmpl::RenderStatus::MissingField:
        return "a record has no field the template asks for";
    case tmpl::RenderStatus::UnknownName:
        return "the template uses a name that is not bound";
    case tmpl::RenderStatus::TypeMismatch:
        return "a filter, comparison, loop or print met a value of the wrong kind";
    case tmpl::RenderStatus::WriteFailed:
        return "the output could not be written";
    case tmpl::RenderStatus::TooLong:
        return "the render passed its bound of about four million steps";
    // Ok does not get here, because render() returns before asking for a reason.
    default:
        return "the template was not analysed";
    }
}

} // namespace

int check(std::span<const std::string> files, const Output& o) {
    const tmpl::DataNames names = homePageNames();
    int status = kOk;
    for (const std::string& file : files) {
        std::string source;
        if (!readFile(file, source, o)) {
            status = kUsage;
            continue;
        }
        // report() stands first so that it prints whatever the status already is. An unreadable
        // file outranks a refused one: unsafe, unreadable, unsafe gives kRefused, then kUsage, and
        // stays kUsage.
        if (report(file, source, tmpl::checkTemplate(source, names), o) && status == kOk) status = kRefused;
    }
    return status;
}

int render(const std::string& templateFile, const std::string& dataFile, const Output& o) {
    // The home page's steps, in its order: the data file, its records, the
    // template, the escaping analysis, the output.
    std::string data;
    if (!readFile(dataFile, data, o)) return kUsage;
    server::ArtistViews artists;
    if (!server::decodeArtistViews(data, artists)) {
        // The decoder gives only a verdict, so the data is read a second time to find the place.
        // explainDataRefusal expects data that was refused, which holds here.
        report(dataFile, data, {explainDataRefusal(data)}, o);
        return kRefused;
    }
    std::string source;
    if (!readFile(templateFile, source, o)) return kUsage;
    tmpl::Template page;
    // The order matters: analyse() runs only on a page that parsed. On either failure
    // checkTemplate starts again from the source text, to produce the diagnostics.
    if (tmpl::parse(source, page) != tmpl::ParseStatus::Ok || tmpl::analyse(page) != tmpl::Refusal::None) {
        report(templateFile, source, tmpl::checkTemplate(source, homePageNames()), o);
        return kRefused;
    }
    FileSink sink(o.out);
    const tmpl::RenderStatus status = server::renderArtists(page, artists, sink);
    // The flush comes before the status is judged, so a render that stopped early still gets its
    // buffered bytes out. A failed flush is reported here only after an Ok render; otherwise the
    // render's own reason is the one printed below.
    if (std::fflush(o.out) != 0 && status == tmpl::RenderStatus::Ok) {
        std::fprintf(o.err, "bandstand-template: rendering stopped part-way: %s\n", stopReason(tmpl::RenderStatus::WriteFailed));
        return kPartial;
    }
    if (status == tmpl::RenderStatus::Ok) return kOk;
    std::fprintf(o.err, "bandstand-template: %s: rendering stopped part-way: %s\n", templateFile.c_str(), stopReason(status));
    report(templateFile, source, tmpl::checkTemplate(source, homePageNames()), o);
    return kPartial;
}

} // namespace template_tool
