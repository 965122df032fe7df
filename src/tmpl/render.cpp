#include "tmpl/render.h"

#include <string>
#include <vector>

#include "tmpl/escaper.h"

namespace tmpl {
namespace {

// Bytes gathered before they are handed to the sink: each write may cost
// the sink a system call, so a typical page goes out in one piece.
constexpr size_t kFlushAt = 64 * 1024;

class Renderer {
  public:
    Renderer(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps)
        : t_(t), eval_(t.program(), globals), sink_(sink), stepsLeft_(maxSteps) {
        buf_.reserve(16 * 1024);
    }

    RenderStatus run() {
        RenderStatus s = range(0, static_cast<uint32_t>(t_.nodes().size()));
        // What was produced before a failure is still written.
        if (!buf_.empty() && !sink_.write(buf_) && s == RenderStatus::Ok) s = RenderStatus::WriteFailed;
        return s;
    }

  private:
    bool flushIfFull() {
        if (buf_.size() < kFlushAt) return true;
        bool ok = sink_.write(buf_);
        buf_.clear();
        return ok;
    }

    // Renders nodes [begin, end); recursion follows block nesting, which the
    // parser bounds.
    RenderStatus range(uint32_t begin, uint32_t end) {
        const std::vector<Node>& nodes = t_.nodes();
        for (uint32_t i = begin; i < end; i = nodes[i].end) {
            const Node& n = nodes[i];
            if (stepsLeft_ == 0) return RenderStatus::TooLong;
            --stepsLeft_;
            switch (n.kind) {
            case Node::Kind::Text:
                buf_.append(t_.output(n));
                break;
            case Node::Kind::Print: {
                buf_.append(t_.output(n));
                Value v;
                RenderStatus s = eval_.eval(n.expr, frames_, v);
                if (s != RenderStatus::Ok) return s;
                if (!escapeValue(v, n.escaping, buf_)) return RenderStatus::TypeMismatch;
                break;
            }
            case Node::Kind::If: {
                for (uint32_t b = n.first; b < n.first + n.count; ++b) {
                    const Branch& br = t_.branches()[b];
                    bool take = br.cond == kNoExpr;
                    if (!take) {
                        Value c;
                        RenderStatus s = eval_.eval(br.cond, frames_, c);
                        if (s != RenderStatus::Ok) return s;
                        take = c.truthy();
                    }
                    if (take) {
                        RenderStatus s = range(br.begin, br.end);
                        if (s != RenderStatus::Ok) return s;
                        break;
                    }
                }
                break;
            }
            case Node::Kind::For: {
                Value list;
                RenderStatus s = eval_.eval(n.expr, frames_, list);
                if (s != RenderStatus::Ok) return s;
                if (list.kind() != Value::Kind::List && list.kind() != Value::Kind::AbsentList) {
                    return RenderStatus::TypeMismatch;
                }
                size_t count = list.listSize();
                if (count == 0) {
                    s = range(n.first, n.end);
                    if (s != RenderStatus::Ok) return s;
                    break;
                }
                frames_.push_back(LoopFrame{list.listValue(), 0, count, Value()});
                for (size_t k = 0; k < count; ++k) {
                    if (stepsLeft_ == 0) return RenderStatus::TooLong;
                    --stepsLeft_;
                    frames_.back().index = k;
                    frames_.back().item = list.listValue()->at(k);
                    s = range(i + 1, n.first);
                    if (s != RenderStatus::Ok) return s;
                }
                frames_.pop_back();
                break;
            }
            }
            if (!flushIfFull()) return RenderStatus::WriteFailed;
        }
        return RenderStatus::Ok;
    }

    const Template& t_;
    Evaluator eval_;
    Sink& sink_;
    std::string buf_;
    std::vector<LoopFrame> frames_;
    size_t stepsLeft_;
};

} // namespace

RenderStatus render(const Template& t, std::span<const Global> globals, Sink& sink, size_t maxSteps) {
    if (!t.analysed()) return RenderStatus::NotAnalysed;
    Renderer r(t, globals, sink, maxSteps);
    return r.run();
}

} // namespace tmpl
