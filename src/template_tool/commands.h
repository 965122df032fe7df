// File: commands.h
//
// The two commands of bandstand-template. `check` prints every diagnostic
// for each template; `render` writes what the service would send as the
// body of GET / for a template and a data file, through the same parser,
// analysis, data decoding and rendering as the home page.
#pragma once

#include <cstdio>
#include <span>
#include <string>

namespace template_tool {

// Exit statuses.
inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;   // check: a template is not safe; render: nothing rendered
inline constexpr int kUsage = 2;     // a usage error or a file that cannot be read
inline constexpr int kPartial = 3;   // render: rendering stopped part-way

// Where a command writes, and whether its diagnostics are coloured.
struct Output {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool colour = false;
};

// Checks each file; diagnostics go to `err`. Returns kOk when every file is
// safe (warnings only), kRefused when one is not, kUsage when one cannot be
// read (the others are still checked).
int check(std::span<const std::string> files, const Output& o);

// Renders `templateFile` with the records of `dataFile` onto `out`.
// Returns kOk when the page rendered whole, kRefused when nothing was
// rendered (the data file refused, the template not parsing or refused),
// kPartial when rendering stopped part-way (what was written stays),
// kUsage when a file cannot be read. Diagnostics go to `err`.
int render(const std::string& templateFile, const std::string& dataFile, const Output& o);

} // namespace template_tool
