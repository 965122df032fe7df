/*
 * Reuses the stack returned last and maps a new one only when none is idle; the idle list is
 * reserved up front, so keeping a stack does not reallocate.
 */
#include "http/stack_pool.h"

namespace http {

StackPool::StackPool(size_t keep) : keep_(keep) { idle_.reserve(keep); }

StackPool::~StackPool() {
    // Stacks still handed out are not in idle_.
    for (auto& stack : idle_) mapper_.deallocate(stack);
}

boost::context::stack_context StackPool::allocate() {
    inUse_.fetch_add(1, std::memory_order_relaxed);
    if (idle_.empty()) return mapper_.allocate();
    boost::context::stack_context stack = idle_.back();
    idle_.pop_back();
    return stack;
}

void StackPool::deallocate(boost::context::stack_context& stack) {
    inUse_.fetch_sub(1, std::memory_order_relaxed);
    if (idle_.size() < keep_) {
        idle_.push_back(stack);
        return;
    }
    mapper_.deallocate(stack);
}

}  // namespace http
