// The output stream of the literal-text transitions: bytes are copied,
// dropped inside removed comments, replaced, or held until a later byte
// decides (see scanner.h).
#include <algorithm>

#include "tmpl/scanner.h"

namespace tmpl {

void Emitter::start(std::string* out, std::string_view carried, std::string_view src, bool skipping, size_t outerHold,
                    size_t innerHold) {
    out_ = out;
    carried_ = carried;
    src_ = src;
    cursor_ = 0;
    skipping_ = skipping;
    holds_[0] = outerHold;
    holds_[1] = innerHold;
}

void Emitter::append(size_t from, size_t to) {
    size_t c = carried_.size();
    if (from < c) {
        size_t e = std::min(to, c);
        out_->append(carried_.substr(from, e - from));
        from = e;
    }
    if (from < to) out_->append(src_.substr(from - c, to - from));
}

void Emitter::settle(size_t upTo) {
    if (upTo <= cursor_) return;
    if (!skipping_ && out_) append(cursor_, upTo);
    cursor_ = upTo;
}

void Emitter::releaseOuterAsLt() {
    size_t p = holds_[0];
    holds_[0] = kNone;
    settle(p);
    if (!skipping_ && out_) out_->append("&lt;");
    cursor_ = p + 1;
}

void Emitter::beginSkip(size_t pos) {
    for (size_t& h : holds_) {
        if (h != kNone && h >= pos) h = kNone;
    }
    settle(pos);
    skipping_ = true;
}

void Emitter::endSkip(size_t pos) {
    settle(pos);
    skipping_ = false;
}

void Emitter::put(size_t pos, std::string_view s) {
    settle(pos);
    if (!skipping_ && out_) out_->append(s);
}

size_t Emitter::finish() {
    size_t h = std::min(holds_[0], holds_[1]);
    settle(h == kNone ? size() : h);
    return h;
}

} // namespace tmpl
