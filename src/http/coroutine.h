// File: coroutine.h
//
// A coroutine on a stack from a loop's pool, for one connection's stretch of
// activity. It starts at once and runs until it first waits or ends; it
// waits by handing a Resume to whatever will wake it (a completion handler
// of its socket) and switching back to the code that started or last woke
// it. Only the Resume refers to a waiting coroutine: destroying one that was
// never called (a loop destroyed with the wait still pending) unwinds the
// coroutine's stack, running its destructors, and gives the stack back.
// An exception other than that unwinding must not leave the coroutine's
// function: it ends the process. Used on its loop's thread only.
#pragma once

#include <boost/context/fiber.hpp>
#include <memory>
#include <utility>

#include "http/stack_pool.h"

namespace http {

class Coroutine {
  public:
    // Wakes a waiting coroutine, once; it runs until it waits again or ends.
    class Resume {
      public:
        explicit Resume(boost::context::fiber waiting) : waiting_(std::move(waiting)) {}
        void operator()() { std::move(waiting_).resume(); }

      private:
        boost::context::fiber waiting_;
    };

    // Runs fn(Coroutine&) on a stack from `pool` until it first waits or ends.
    template <class Fn>
    static void start(StackPool& pool, Fn fn) {
        boost::context::fiber body(std::allocator_arg, PooledStack(pool),
                                   [fn = std::move(fn)](boost::context::fiber&& starter) mutable {
                                       Coroutine self(std::move(starter));
                                       fn(self);
                                       return std::move(self.back_);
                                   });
        std::move(body).resume();
    }

    // Suspends this coroutine after calling wait(Resume), which must hand
    // the Resume on to whatever wakes the coroutine; returns once woken.
    template <class Wait>
    void suspend(Wait&& wait) {
        back_ = std::move(back_).resume_with([&wait](boost::context::fiber&& self) {
            wait(Resume(std::move(self)));
            return boost::context::fiber{};
        });
    }

    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

  private:
    explicit Coroutine(boost::context::fiber back) : back_(std::move(back)) {}

    boost::context::fiber back_;  // the code that started or last woke it
};

}  // namespace http
