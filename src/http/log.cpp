/*
 * Formats a line with its local-time prefix in memory, then writes it out; a write error drops the
 * rest silently.
 */
#include "http/log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace http {

void logLine(std::string_view line) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char prefix[32];
    size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
    std::string out;
    out.reserve(n + line.size() + 1);
    out.append(prefix, n);
    out.append(line);
    out.push_back('\n');
    const char* p = out.data();
    size_t left = out.size();
    // A short write leaves bytes over, so the loop resumes at p; an interrupted call is simply
    // retried.
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
}

}  // namespace http
