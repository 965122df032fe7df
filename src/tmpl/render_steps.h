// File: render_steps.h
//
// The render's fast path (render_steps.cpp), private to the template
// engine: render() takes it unless told not to, and it writes exactly what
// the node walker writes, in the same pieces.
#pragma once

#include <cstddef>
#include <span>

#include "tmpl/render.h"

namespace tmpl {

// render() for an analysed template, by compiled steps.
RenderStatus renderSteps(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps);

} // namespace tmpl
