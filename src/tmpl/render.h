// File: render.h
//
// Rendering an analysed template into a byte sink. Output streams: it is
// handed to the sink in pieces of about 64 KiB as it is produced, the last
// piece through writeLast(), so a typical page goes out in one. When
// rendering fails part-way (a field a record lacks, a name nobody bound, a
// value of the wrong kind) or the sink refuses bytes, it stops; what was
// produced before the failure has been handed to the sink.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "tmpl/expr.h"
#include "tmpl/template.h"

namespace tmpl {

// Where rendered bytes go. write() returns false when the bytes could not
// be taken; rendering then stops.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool write(std::string_view data) = 0;
    // The render's last bytes: nothing follows them. A sink that frames its
    // output may end it with them.
    virtual bool writeLast(std::string_view data) { return write(data); }
};

// Nodes and loop turns a render may visit before it stops with TooLong:
// nested loops over long lists must not keep a request busy without end.
inline constexpr size_t kMaxRenderSteps = size_t{1} << 22;

// How the render runs. `fastPaths` lets the commonest forms of a printed
// field skip the evaluator's stack machine (Evaluator::quickValue); the
// output is the same without it, which the template fuzzer checks.
struct RenderOptions {
    bool fastPaths = true;
};

// Renders `t`, which analyse() must have accepted (else NotAnalysed and
// nothing is written), with `globals` bound (e.g. `artists`). Stops with
// TooLong after `maxSteps` nodes and loop turns.
RenderStatus render(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps = kMaxRenderSteps,
                    RenderOptions options = {});

} // namespace tmpl
