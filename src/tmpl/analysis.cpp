// The escaping analysis over the template tree: a walk in source order
// with one context, joins at the end of if blocks, a fixed point for each
// loop body, and a work bound. Traced, it also keeps where and in what
// context a refusal was decided.
#include "tmpl/analysis.h"

#include <vector>

#include "tmpl/scanner.h"
#include "tmpl/small_stack.h"
#include "tmpl/trace.h"

namespace tmpl {
namespace {

// Passes over a loop body before its context must be stable.
constexpr int kMaxLoopPasses = 4;

// The fast path of values: element text, or a quoted value no lexer reads,
// with nothing held, where a value is HTML-escaped and changes nothing.
bool isPlainValueContext(const Context& c) {
    const bool nothingHeld = c.pendLen == 0 && c.pendOuter == kNoHold && c.pendInner == kNoHold;
    const bool elementText = c.state == State::Text && c.textLt == TextLt::None;
    const bool plainQuotedValue = c.state == State::AttrValue && (c.attr == AttrKind::None || c.attr == AttrKind::Plain) &&
                                  c.delim != Delim::Unquoted && c.ref == RefState::None;
    return nothingHeld && (elementText || plainQuotedValue);
}

bool inStartTag(const Context& c) { return c.state == State::TagName || c.state == State::Tag || c.state == State::AttrName; }

bool lockstepState(const Context& c) { return inStartTag(c) || c.state == State::BeforeValue; }

// The joins that stay safe: a JavaScript "/" whose meaning differs, and a
// URL whose part differs, become Unknown (a later "/" or value there is
// refused); JavaScript "at line start" that differs becomes true (a "-->"
// there is then removed as a comment, which is safe either way). Returns
// false when `a` and `b` differ in anything else.
bool inJs(const Context& c) { return c.state == State::Script || (c.state == State::AttrValue && c.attr == AttrKind::Js); }

bool inUrl(const Context& c) {
    if (c.state == State::AttrValue && (c.attr == AttrKind::Url || c.attr == AttrKind::Srcset)) return true;
    bool css = c.state == State::Style || (c.state == State::AttrValue && c.attr == AttrKind::Css);
    return css && (c.cssMode == CssMode::UrlUnquoted || c.cssMode == CssMode::UrlDq || c.cssMode == CssMode::UrlSq);
}

bool safeJoin(const Context& a, const Context& b, Context& out) {
    if (a == b) {
        out = a;
        return true;
    }
    // Only the lexer that owns a field may have it joined: the name buffer
    // is a URL scheme only inside a URL, and a tag or attribute name elsewhere.
    if (inJs(a) && inJs(b)) {
        Context t = b;
        t.slash = a.slash;
        t.lineStart = a.lineStart;
        if (t == a) {
            bool lineStart = a.lineStart || b.lineStart;
            Slash slash = a.slash == b.slash ? a.slash : Slash::Unknown;
            out = a;
            out.slash = slash;
            out.lineStart = lineStart;
            return true;
        }
    }
    if (inUrl(a) && inUrl(b)) {
        Context t = b;
        t.urlPart = a.urlPart;
        t.tokLen = a.tokLen;
        t.tokOverflow = a.tokOverflow;
        std::memcpy(t.tok, a.tok, sizeof t.tok);
        if (t == a) {
            out = a;
            out.urlPart = UrlPart::Unknown;
            out.clearTok();
            return true;
        }
    }
    return false;
}

} // namespace

// What a traced analysis keeps besides the untraced one's state: the
// trace, the names read so far, those that go with saved_ and ends_ and
// with the end of a loop body, and the if that left divergent contexts.
struct TraceState {
    AnalysisTrace* trace = nullptr;
    PlaceNames names;
    std::vector<PlaceNames> saved;
    std::vector<PlaceNames> ends;
    std::vector<PlaceNames> bodies;
    uint32_t lastIf = 0;
    Context before; // where the text node or value being read started
};
struct NoTrace {};

// The analysis; traced (kTraced), it also fills an AnalysisTrace. The
// untraced analysis, the service's, carries none of the tracing's work.
template <bool kTraced> class BasicAnalyser {
  public:
    // Traced, every byte goes through the exact scanner, which keeps the
    // names of tags and attributes for the trace.
    BasicAnalyser(Template& t, AnalysisOptions options, AnalysisTrace* trace)
        : t_(t), options_(options), scan_(cur_, &t_.output_, options_.fastPaths) {
        if constexpr (kTraced) {
            tr_.trace = trace;
            scan_.keepNames(&tr_.names);
        }
        size_t text = 0;
        for (const Node& n : t.nodes_)
            text += n.text.size();
        limit_ = 64 * (text + t.nodes_.size()) + 4096;
        t_.output_.clear();
        t_.output_.reserve(text + text / 4 + 64);
    }

    Refusal run() {
        const uint32_t count = static_cast<uint32_t>(t_.nodes_.size());
        if (!block(0, count)) return refusal_;
        if (!divergent_.empty() || !Scanner::atEnd(cur_)) {
            refuseAt(Refusal::EndsInside, count, 0, divergent_.empty() ? cur_ : divergent_[0]);
            return refusal_;
        }
        if constexpr (kTraced) {
            if (refusal_ != Refusal::None) return refusal_; // refusals the traced walk went past
        }
        t_.analysed_ = true;
        return Refusal::None;
    }

  private:
    struct LoopMemo {
        uint32_t node;
        Context start;
        Context stable;
    };

    // The first refusal is the verdict.
    bool refuse(Refusal r) {
        if (refusal_ == Refusal::None) refusal_ = r;
        return false;
    }
    bool spend(size_t units) {
        used_ += units;
        return used_ <= limit_ || refuseAt(Refusal::TooComplex, 0, 0, cur_);
    }
    uint32_t indexOf(const Node& n) const { return static_cast<uint32_t>(&n - t_.nodes_.data()); }
    // Trace only: refusal `r` decided at byte `inNode` of node `node`, in context `at`.
    bool refuseAt(Refusal r, uint32_t node, size_t inNode, const Context& at) {
        if constexpr (kTraced) tr_.trace->refusals.push_back(TracedRefusal{r, node, inNode, Place{at, tr_.names}, {}});
        return refuse(r);
    }
    // Trace only: refusal `r` of block `node`, whose ends ends_[firstEnd...] disagree.
    // Traced, the walk goes on: returns true.
    bool refuseEnds(Refusal r, uint32_t node, size_t firstEnd) {
        if constexpr (kTraced) {
            refuseAt(r, node, 0, cur_);
            for (size_t k = firstEnd; k < ends_.size(); ++k)
                tr_.trace->refusals.back().ends.push_back(Place{ends_[k], tr_.ends[k]});
            return true;
        }
        return refuse(r);
    }
    // Trace only: a start tag's divergent contexts, left by the last if, fail to meet.
    bool refuseDivergent() {
        if constexpr (kTraced) {
            refuseAt(Refusal::BranchesDiffer, tr_.lastIf, 0, cur_);
            for (const Context& c : divergent_)
                tr_.trace->refusals.back().ends.push_back(Place{c, tr_.names});
        }
        return refuse(Refusal::BranchesDiffer);
    }
    // Trace only: the byte of `text`, read from tr_.before, where the
    // scanner refuses, found by feeding it one byte at a time.
    size_t refusedByte(std::string_view text) {
        Context c = tr_.before;
        std::string out;
        Scanner s(c, &out, false);
        for (size_t i = 0; i < text.size(); ++i) {
            if (!s.text(text.substr(i, 1))) return i;
        }
        return 0;
    }

    bool block(uint32_t begin, uint32_t end) {
        for (uint32_t i = begin; i < end; i = t_.nodes_[i].end) {
            Node& n = t_.nodes_[i];
            bool ok = true;
            switch (n.kind) {
            case Node::Kind::Text:
                ok = text(n);
                break;
            case Node::Kind::Print:
                ok = print(n);
                break;
            case Node::Kind::If:
                ok = ifBlock(i);
                break;
            case Node::Kind::For:
                ok = forBlock(i);
                break;
            }
            if (!ok) return false;
        }
        return true;
    }

    bool text(Node& n) {
        if (!spend(n.text.size() + 1)) return false;
        size_t off = t_.output_.size();
        size_t from = 0;
        if (!divergent_.empty() && !converge(n, from)) return false;
        if constexpr (kTraced) tr_.before = cur_;
        if (!scan_.text(n.text.substr(from))) {
            if constexpr (kTraced) return refuseAt(scan_.refusal(), indexOf(n), from + refusedByte(n.text.substr(from)), cur_);
            return refuse(scan_.refusal());
        }
        n.outOffset = static_cast<uint32_t>(off);
        n.outLength = static_cast<uint32_t>(t_.output_.size() - off);
        return true;
    }

    // The contexts in `divergent_` differ only inside a start tag: runs the
    // text from each, byte by byte, until they meet; the bytes up to there
    // must come out alike. Leaves the met context in cur_ and its output in
    // the template's output, and sets `from` to the first byte not yet read.
    [[gnu::noinline]] bool converge(const Node& n, size_t& from) {
        const std::string_view text = n.text;
        std::vector<Context> runs = std::move(divergent_);
        divergent_.clear();
        if constexpr (kTraced) divergent_ = runs; // for the trace of a refusal
        std::vector<std::string> outs(runs.size());
        for (size_t i = 0; i < text.size(); ++i) {
            bool allInTag = true;
            for (size_t k = 0; k < runs.size(); ++k) {
                Scanner s(runs[k], &outs[k], options_.fastPaths);
                if (!s.text(text.substr(i, 1))) return refuseAt(s.refusal(), indexOf(n), i, runs[k]);
                allInTag = allInTag && lockstepState(runs[k]);
            }
            bool met = true;
            for (size_t k = 1; k < runs.size() && met; ++k)
                met = runs[k] == runs[0] && outs[k] == outs[0];
            if (met) {
                divergent_.clear();
                cur_ = runs[0];
                t_.output_.append(outs[0]);
                from = i + 1;
                return true;
            }
            if (!allInTag) break;
        }
        return refuseDivergent();
    }

    bool print(Node& n) {
        if (!spend(1)) return false;
        if (!divergent_.empty()) return refuseDivergent();
        size_t off = t_.output_.size();
        if (options_.fastPaths && isPlainValueContext(cur_)) {
            // What Scanner::value() gives there: nothing written before the
            // value, the context left as it was.
            n.escaping = Escaping{};
            n.escaping.inner = Escaping::Inner::Text;
            n.escaping.outer = Escaping::Outer::Html;
            n.outOffset = static_cast<uint32_t>(off);
            n.outLength = 0;
            return true;
        }
        if constexpr (kTraced) tr_.before = cur_;
        if (!scan_.value(n.escaping)) {
            if constexpr (kTraced) {
                // A value refused in markup or in a URL changes nothing
                // around it: the traced walk goes on as if it were not there.
                const Refusal r = scan_.refusal();
                const bool inUrlValue = tr_.before.state == State::AttrValue && (tr_.before.attr == AttrKind::Url ||
                                                                              tr_.before.attr == AttrKind::Srcset);
                refuseAt(r, indexOf(n), 0, tr_.before);
                cur_ = tr_.before;
                return r == Refusal::ValueInMarkup || (r == Refusal::AmbiguousValue && inUrlValue);
            }
            return refuse(scan_.refusal());
        }
        n.outOffset = static_cast<uint32_t>(off);
        n.outLength = static_cast<uint32_t>(t_.output_.size() - off);
        return true;
    }

    // Joins the ends of branches that ran from the same context: equal or
    // safely joined ends give one context; ends that all lie inside a start
    // tag are kept apart until the text after the block brings them together.
    bool joinEnds(size_t firstEnd, uint32_t node) {
        // Usually every arm ends where the first does.
        bool same = true;
        for (size_t k = firstEnd + 1; k < ends_.size() && same; ++k)
            same = ends_[k] == ends_[firstEnd];
        if (same) {
            cur_ = ends_[firstEnd];
            return true;
        }
        Context& acc = joined_;
        acc = ends_[firstEnd];
        bool ok = true;
        for (size_t k = firstEnd + 1; k < ends_.size() && ok; ++k)
            ok = safeJoin(acc, ends_[k], acc);
        if (ok) {
            cur_ = acc;
            return true;
        }
        for (size_t k = firstEnd; k < ends_.size(); ++k) {
            if (!inStartTag(ends_[k])) {
                if (!refuseEnds(Refusal::BranchesDiffer, node, firstEnd)) return false;
                cur_ = ends_[firstEnd]; // traced: the walk goes on from the first arm's end
                return true;
            }
        }
        if constexpr (kTraced) tr_.lastIf = node;
        divergent_.clear();
        for (size_t k = firstEnd; k < ends_.size(); ++k) {
            const Context& e = ends_[k];
            bool seen = false;
            for (const Context& d : divergent_)
                seen = seen || d == e;
            if (!seen) divergent_.push_back(e);
        }
        if (divergent_.size() == 1) {
            cur_ = divergent_[0];
            divergent_.clear();
        }
        return true;
    }

    // Contexts that must outlive a nested block live in saved_ (on the
    // heap), so each level of nesting costs the native stack little.
    bool ifBlock(uint32_t i) {
        if (!divergent_.empty()) return refuseDivergent();
        const Node& n = t_.nodes_[i];
        const size_t before = saved_.size();
        saved_.push_back(cur_);
        if constexpr (kTraced) tr_.saved.push_back(tr_.names);
        // The arms' ends go on ends_ after those of enclosing blocks.
        const size_t firstEnd = ends_.size();
        bool hasElse = false;
        for (uint32_t b = n.first; b < n.first + n.count; ++b) {
            const Branch br = t_.branches_[b];
            hasElse = hasElse || br.cond == kNoExpr;
            if (b != n.first) {
                cur_ = saved_[before]; // the first arm starts from cur_ as it is
                if constexpr (kTraced) tr_.names = tr_.saved[before];
            }
            if (!block(br.begin, br.end)) return false;
            if (!divergent_.empty()) return refuseDivergent();
            ends_.push_back(cur_);
            if constexpr (kTraced) tr_.ends.push_back(tr_.names);
        }
        if (!hasElse) {
            ends_.push_back(saved_[before]);
            if constexpr (kTraced) tr_.ends.push_back(tr_.saved[before]);
        }
        saved_.resize(before);
        bool ok = joinEnds(firstEnd, i);
        ends_.resize(firstEnd);
        if constexpr (kTraced) {
            tr_.saved.resize(before);
            tr_.ends.resize(firstEnd);
        }
        return ok;
    }

    bool forBlock(uint32_t i) {
        if (!divergent_.empty()) return refuseDivergent();
        const uint32_t bodyEnd = t_.nodes_[i].first;
        const uint32_t end = t_.nodes_[i].end;
        const size_t before = saved_.size();
        const size_t stable = before + 1;
        saved_.push_back(cur_);
        saved_.push_back(cur_);
        if constexpr (kTraced) tr_.saved.push_back(tr_.names);
        if constexpr (kTraced) tr_.saved.push_back(tr_.names);
        size_t memo = memos_.size();
        for (size_t k = 0; k < memos_.size(); ++k) {
            if (memos_[k].node == i && memos_[k].start == saved_[before]) memo = k;
        }
        if (memo < memos_.size()) {
            // Seen from this context before: one pass from its stable context
            // records the escaping.
            saved_[stable] = memos_[memo].stable;
            cur_ = saved_[stable];
            if (!block(i + 1, bodyEnd)) return false;
            if (!divergent_.empty() && !refuseLoop(i, stable)) return false;
        } else {
            for (int pass = 0;; ++pass) {
                if (pass == kMaxLoopPasses) {
                    if (!refuseLoop(i, stable)) return false;
                    break;
                }
                if (pass != 0) cur_ = saved_[stable]; // the first pass starts from cur_ as it is
                if (!block(i + 1, bodyEnd)) return false;
                if (!divergent_.empty()) {
                    if (!refuseLoop(i, stable)) return false;
                    break;
                }
                if (cur_ == saved_[stable]) break; // what safeJoin() and the test below find
                if (!safeJoin(saved_[stable], cur_, joined_)) {
                    if (!refuseLoop(i, stable)) return false;
                    break;
                }
                if (joined_ == saved_[stable]) break;
                saved_[stable] = joined_;
            }
            memos_.push_back({i, saved_[before], saved_[stable]});
        }
        // The else body runs, from the context before the loop, when the list is empty.
        cur_ = saved_[before];
        if constexpr (kTraced) {
            tr_.bodies.push_back(tr_.names);
            tr_.names = tr_.saved[before];
        }
        if (!block(bodyEnd, end)) return false;
        if (!divergent_.empty()) return refuseDivergent();
        const size_t firstEnd = ends_.size();
        ends_.push_back(saved_[stable]);
        ends_.push_back(cur_);
        if constexpr (kTraced) {
            tr_.ends.push_back(std::move(tr_.bodies.back()));
            tr_.bodies.pop_back();
            tr_.ends.push_back(tr_.names);
        }
        saved_.resize(before);
        bool ok = joinEnds(firstEnd, i);
        ends_.resize(firstEnd);
        if constexpr (kTraced) {
            tr_.saved.resize(before);
            tr_.ends.resize(firstEnd);
        }
        return ok;
    }

    // Loop `node`'s body, from the context saved_[stable], does not come
    // back to it. Traced, the walk goes on from that context: returns true.
    bool refuseLoop(uint32_t node, size_t stable) {
        if constexpr (kTraced) {
            refuseAt(Refusal::LoopUnstable, node, 0, cur_);
            tr_.trace->refusals.back().ends = {Place{saved_[stable], tr_.saved[stable]}, Place{cur_, tr_.names}};
            divergent_.clear();
            cur_ = saved_[stable];
            return true;
        }
        return refuse(Refusal::LoopUnstable);
    }

    Template& t_;
    AnalysisOptions options_;
    Context cur_;
    // Reads text and values in cur_, writing to the template's output.
    Scanner scan_;
    Context joined_;
    // Enough for the nesting of a typical page without an allocation.
    SmallStack<Context, 6> saved_;
    SmallStack<Context, 6> ends_;
    std::vector<Context> divergent_;
    SmallStack<LoopMemo, 3> memos_;
    size_t used_ = 0;
    size_t limit_ = 0;
    Refusal refusal_ = Refusal::None;
    [[no_unique_address]] std::conditional_t<kTraced, TraceState, NoTrace> tr_;
};

Refusal analyse(Template& t, AnalysisOptions options, AnalysisTrace* trace) {
    if (trace) {
        BasicAnalyser<true> a(t, AnalysisOptions{.fastPaths = false}, trace);
        return a.run();
    }
    BasicAnalyser<false> a(t, options, nullptr);
    return a.run();
}

bool endsInText(std::string_view text) {
    Context c;
    Scanner s(c, nullptr);
    return s.text(text) && Scanner::atEnd(c);
}

} // namespace tmpl
