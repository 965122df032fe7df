// bandstand-template: checks page templates and previews the home page.
//
//   bandstand-template check FILE...
//   bandstand-template render FILE DATA.json
//   bandstand-template --help | --version
//
// Diagnostics are coloured only when standard error is a terminal.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "template_tool/commands.h"
#include "version.h"

namespace {

constexpr const char* kUsage =
    "Usage: bandstand-template check FILE...\n"
    "       bandstand-template render FILE DATA.json\n"
    "       bandstand-template --help | --version\n"
    "\n"
    "Checks templates of the bandstand home page, or renders one as the service\n"
    "would.\n"
    "\n"
    "  check FILE...          report every parse failure and escaping refusal in\n"
    "                         each FILE, and warn about names the records lack;\n"
    "                         exit 0 when every file is safe, 1 when one is not\n"
    "  render FILE DATA.json  write to standard output the body the service sends\n"
    "                         for GET / with template FILE and data file DATA.json;\n"
    "                         exit 0 when the page rendered whole, 1 when nothing\n"
    "                         was rendered, 3 when rendering stopped part-way\n"
    "  --help                 print this help and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Exit status 2 means a usage error or a file that cannot be read.\n"
    "See bandstand-template(1).\n";

// Returns the status so that a caller can report and leave in one statement. The qualified name is
// needed: plain kUsage here is the help text.
int usageError(const std::string& what) {
    std::fprintf(stderr, "bandstand-template: %s\nTry 'bandstand-template --help' for more information.\n", what.c_str());
    return template_tool::kUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Drops the program name. With argc 0 there is none to drop, so both ends are argv and the
    // list is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (args.empty()) return usageError("missing command");
    const std::string_view command = args[0];
    // With an extra argument this does not match, so "--help x" ends as an unknown command with
    // status 2.
    if (command == "--help" && args.size() == 1) {
        std::fputs(kUsage, stdout);
        return template_tool::kOk;
    }
    if (command == "--version" && args.size() == 1) {
        std::printf("bandstand-template %s\n", bandstand::kVersion);
        return template_tool::kOk;
    }
    template_tool::Output o;
    // Standard error is tested because diagnostics go there, so sending a rendered page to a file
    // does not turn their colour off.
    o.colour = ::isatty(STDERR_FILENO) == 1;
    if (command == "check") {
        if (args.size() < 2) return usageError("check: missing FILE");
        // The size test above leaves at least one file once the command word is dropped. The span
        // only views args, which outlives the call.
        return template_tool::check(std::span(args).subspan(1), o);
    }
    if (command == "render") {
        // The count includes the command word. The template comes before the data file, and as
        // both are strings the compiler would not notice a swap.
        if (args.size() != 3) return usageError("render: expected FILE DATA.json");
        return template_tool::render(args[1], args[2], o);
    }
    return usageError("unknown command '" + args[0] + "'");
}
