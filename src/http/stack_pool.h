// File: stack_pool.h
//
// Coroutine stacks for one event loop. A connection holds a stack only while
// it reads or answers a request; when it goes idle its stack comes back
// here, and the next connection with bytes to read takes it again, so the
// pages a stack has touched stay warm instead of being mapped anew. The pool
// keeps at most a few stacks; any beyond that are unmapped when they come
// back. Used on its loop's thread only, except for inUse(), which any
// thread may read.
#pragma once

#include <atomic>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <boost/context/stack_context.hpp>
#include <cstddef>
#include <vector>

namespace http {

// Stack of each connection's coroutine. Every handler, parser and renderer
// must fit in it; a guard page below it turns an overflow into a crash
// instead of silent corruption.
inline constexpr size_t kCoroutineStackSize = 256 * 1024;

class StackPool {
  public:
    // `keep`: how many idle stacks are kept for reuse.
    explicit StackPool(size_t keep = 16);
    ~StackPool();
    StackPool(const StackPool&) = delete;
    StackPool& operator=(const StackPool&) = delete;

    boost::context::stack_context allocate();
    void deallocate(boost::context::stack_context& stack);
    // Stacks handed out and not given back yet: the coroutines running.
    int inUse() const { return inUse_.load(std::memory_order_relaxed); }

  private:
    boost::context::protected_fixedsize_stack mapper_{kCoroutineStackSize};
    std::vector<boost::context::stack_context> idle_;
    size_t keep_;
    std::atomic<int> inUse_{0};
};

// The stack allocator handed to a coroutine's fiber: a copyable handle that
// takes stacks from a pool and gives them back.
class PooledStack {
  public:
    explicit PooledStack(StackPool& pool) : pool_(&pool) {}
    boost::context::stack_context allocate() { return pool_->allocate(); }
    void deallocate(boost::context::stack_context& stack) { pool_->deallocate(stack); }

  private:
    StackPool* pool_;
};

}  // namespace http
