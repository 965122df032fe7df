// Sanitizer builds only: Boost.Context's ucontext fibers keep the running
// context of each thread in a thread-local pointer whose definition lives in
// a library variant Debian does not ship. Until a thread first switches, the
// running context is the thread's own stack.
#if defined(BOOST_USE_UCONTEXT)

#include <boost/context/fiber.hpp>

namespace boost::context::detail {

fiber_activation_record*& fiber_activation_record::current() noexcept {
    thread_local fiber_activation_record threadStack;
    thread_local fiber_activation_record* running = &threadStack;
    return running;
}

}  // namespace boost::context::detail

#endif
