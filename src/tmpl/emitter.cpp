// The output stream of the literal-text transitions: bytes are copied,
// dropped inside removed comments, replaced, or held until a later byte
// decides (see scanner.h).
#include "tmpl/scanner.h"

namespace tmpl {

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

} // namespace tmpl
