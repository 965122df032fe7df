/*
 * Members link themselves into an intrusive list on construction and unlink on destruction; stop()
 * walks it to fail idle reads.
 */
#include "http/connection_set.h"

namespace http {

ConnectionSet::Member::Member(ConnectionSet& set, ConnIO& io) : set_(set), io_(io), next_(set.head_) {
    if (next_) next_->prev_ = this;
    set.head_ = this;
}

ConnectionSet::Member::~Member() {
    // Without a predecessor this member is the head, so the set's head moves on.
    if (prev_) prev_->next_ = next_;
    else set_.head_ = next_;
    if (next_) next_->prev_ = prev_;
}

void ConnectionSet::stop() {
    if (stopping_) return;
    stopping_ = true;
    for (Member* m = head_; m != nullptr; m = m->next_)
        if (m->idle_) m->io_.failReads();
}

}  // namespace http
