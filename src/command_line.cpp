/*
 * An option counts only when it stands alone: anything after it, even a second option, makes the
 * call a usage error with status 2.
 */
#include "command_line.h"

#include <cstdio>
#include <string_view>

#include "version.h"

namespace bandstand {

namespace {

constexpr const char* kUsage =
    "Usage: bandstand [--version | --help]\n"
    "\n"
    "Serves the site in the working directory on port 8080 of every interface:\n"
    "the home page from api/artists.json and templates/index.html, the files\n"
    "under static/, and the in-memory artist catalogue under /api.\n"
    "SIGTERM or SIGINT stops it cleanly. See bandstand(8).\n";

}  // namespace

std::optional<int> handleArguments(int argc, char** argv) {
    // Covers argc of 0 too, so argv[1] is read only when it exists.
    if (argc <= 1) return std::nullopt;
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--version") {
        std::printf("bandstand %s\n", kVersion);
        return 0;
    }
    if (argc == 2 && arg == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // For `--version x` the argument named here is `--version`, since argv[1] is printed.
    std::fprintf(stderr, "bandstand: unexpected argument '%s'\n%s", argv[1], kUsage);
    return 2;
}

}  // namespace bandstand
