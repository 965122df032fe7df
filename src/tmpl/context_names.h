// File: context_names.h
//
// The escaping analysis's contexts and refusals in words, for template
// authors: where the analysis stood ("inside the double-quoted value of the
// href attribute of <a>", "in a JavaScript string inside <script>"), what a
// refusal means, and what to write instead.
#pragma once

#include <string>

#include "tmpl/analysis.h"
#include "tmpl/trace.h"

namespace tmpl {

// Where the analysis stood, in words (no capital, no full stop).
std::string describePlace(const Place& place);
// What refusal `r`, decided in `at`, means for the template.
std::string refusalMessage(Refusal r, const Place& at);
// What to write instead; empty when there is nothing general to say.
std::string refusalHint(Refusal r, const Place& at);

} // namespace tmpl
