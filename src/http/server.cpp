#include "http/server.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <mutex>
#include <thread>

#include "http/connection.h"
#include "http/connection_set.h"
#include "http/listener.h"
#include "http/log.h"
#include "http/stack_pool.h"

namespace http {

namespace asio = boost::asio;

struct HttpServer::Impl {
    // One event loop and what its connections share. The members its
    // coroutines use on their way out come before the loop itself, which
    // ends them when destroyed.
    struct Loop {
        StackPool stacks;
        ConnectionSet connections;   // used on this loop's thread only
        LoopShare share;
        std::atomic<int> load{0};    // connections handed to this loop and not closed yet
        asio::io_context io{1};
        // Keeps run() going while the loop has no connection, until a clean
        // stop lets it return once it has none left.
        asio::executor_work_guard<asio::io_context::executor_type> idle = asio::make_work_guard(io);
    };

    int fd = -1;
    uint16_t port = 0;
    std::mutex mu;
    std::vector<std::unique_ptr<Loop>> loops;  // set once under mu, then fixed while serving
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor;  // on loops[0], while serving
    std::vector<int> stopSignals;
    std::unique_ptr<asio::signal_set> signals;  // on loops[0], while serving
    std::atomic<bool> stopping{false};   // accepting ends: set by both kinds of stop
    std::atomic<bool> draining{false};   // a clean stop has begun
    std::atomic<bool> abandoned{false};  // the loops end without their coroutines
    std::atomic<int> live{0};            // the accept loop and connections not ended yet
    std::optional<Error> fatal;          // guarded by mu

    void fail(Error e) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!fatal) fatal = std::move(e);
        }
        stopAll();
    }

    void stopAll() {
        stopping = true;
        abandoned = true;
        std::lock_guard<std::mutex> lock(mu);
        closeListener(false);
        for (auto& l : loops) l->io.stop();
    }

    // Closes the listening socket on the loop that accepts and then, when
    // `connections` is set, asks every loop's connections to end and lets
    // each loop return once it has none. Done on the accepting loop, after
    // the close, so no connection is handed to a loop that has returned.
    // Called under mu.
    void closeListener(bool connections) {
        if (loops.empty()) return;
        asio::post(loops[0]->io, [this, connections] {
            boost::system::error_code ec;
            if (acceptor) acceptor->close(ec);
            if (!connections) return;
            for (auto& l : loops) {
                asio::post(l->io, [&lp = *l] {
                    lp.connections.stop();
                    lp.idle.reset();
                });
            }
        });
    }

    // The clean stop. Once the listening socket is closed the system
    // refuses new connections.
    void beginDrain() {
        if (draining.exchange(true)) return;
        stopping = true;
        std::lock_guard<std::mutex> lock(mu);
        closeListener(true);
    }

    // A loop's run() returns once it has nothing left to do; the pending
    // signal wait is what remains on loops[0] when the last connection ends.
    void ended() {
        if (--live == 0 && draining && !abandoned) {
            asio::post(loops[0]->io, [this] {
                if (signals) signals->cancel();
            });
        }
    }

    void awaitSignal() {
        signals->async_wait([this](const boost::system::error_code& ec, int signal) {
            if (ec) return;  // serving has ended
            if (draining) {
                // A signal during the stop: its default action, at once.
                signals->clear();
                std::raise(signal);
                std::_Exit(128 + signal);
            }
            beginDrain();
            awaitSignal();
        });
    }

    // The loop serving the fewest connections; the first of them on a tie.
    Loop& leastLoaded() {
        Loop* best = loops[0].get();
        for (auto& l : loops)
            if (l->load < best->load) best = l.get();
        return *best;
    }

    // Gives `socket`, accepted for `loop`, to that loop to serve.
    void handOver(Loop& loop, asio::ip::tcp::socket socket) {
        ++loop.load;
        ++live;
        asio::post(loop.io, [this, &loop, s = std::move(socket)]() mutable {
            startConnection(std::move(s), loop.share, [this, &loop] {
                --loop.load;
                ended();
            });
        });
    }

    // Accepts on loops[0] for every loop: each new connection goes to the
    // loop that serves the fewest, so a burst of connections is spread
    // evenly whichever loop the system would have woken.
    void acceptLoop(asio::yield_context yield) {
        std::chrono::milliseconds delay{0};
        for (;;) {
            Loop& target = leastLoaded();
            asio::ip::tcp::socket socket(target.io);
            boost::system::error_code ec;
            acceptor->async_accept(socket, yield[ec]);
            if (stopping) return;
            if (ec) {
                if (isTemporaryAcceptError(ec)) {
                    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
                    logLine("http: Accept error: accept: " + ec.message() + "; retrying in " + formatDelay(delay));
                    asio::steady_timer t(loops[0]->io);
                    t.expires_after(delay);
                    t.async_wait(yield[ec]);
                    continue;
                }
                fail(Error{"accept tcp: " + ec.message()});
                return;
            }
            delay = std::chrono::milliseconds(0);
            configureAccepted(socket);
            handOver(target, std::move(socket));
        }
    }
};

HttpServer::HttpServer(ServerConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    if (!impl_) return;
    impl_->abandoned = true;
    impl_->signals.reset();
    impl_->acceptor.reset();
    impl_->loops.clear();
    if (impl_->fd >= 0) ::close(impl_->fd);
}

bool HttpServer::listen(Error& err) {
    std::string text;
    int fd = openListener(config_.addr, text);
    if (fd < 0) {
        err.message = text;
        return false;
    }
    impl_->fd = fd;
    impl_->port = boundPort(fd);
    return true;
}

uint16_t HttpServer::port() const { return impl_->port; }

std::optional<Error> HttpServer::listenAndServe() {
    Error err;
    if (!listen(err)) return err;
    return serve();
}

void HttpServer::stopOnSignals(std::initializer_list<int> signals) { impl_->stopSignals.assign(signals); }

std::optional<Error> HttpServer::serve() {
    // sendfile(2) has no per-call way to suppress SIGPIPE, and a client that
    // vanishes mid-response must cost only its connection.
    std::signal(SIGPIPE, SIG_IGN);
    unsigned n = config_.threads ? config_.threads : std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::unique_ptr<Impl::Loop>> loops;
    for (unsigned i = 0; i < n; ++i) {
        auto loop = std::make_unique<Impl::Loop>();
        loop->share = {&config_.handler, {config_.readTimeout, config_.writeTimeout}, &loop->connections, &loop->stacks};
        loops.push_back(std::move(loop));
    }
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(loops[0]->io);
    boost::system::error_code ec;
    acceptor->assign(ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), impl_->fd, ec);
    if (ec) return Error{"listen tcp " + config_.addr + ": " + ec.message()};
    impl_->fd = -1;  // the acceptor holds it now
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (impl_->stopping) return std::nullopt;  // stopped before serving began
        impl_->loops = std::move(loops);
        impl_->acceptor = std::move(acceptor);
    }
    ++impl_->live;
    asio::spawn(
        impl_->loops[0]->io, std::allocator_arg, boost::context::protected_fixedsize_stack(kCoroutineStackSize),
        [this](asio::yield_context y) {
            impl_->acceptLoop(y);
            impl_->ended();
        },
        [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    if (!impl_->stopSignals.empty()) {
        impl_->signals = std::make_unique<asio::signal_set>(impl_->loops[0]->io);
        for (int s : impl_->stopSignals) impl_->signals->add(s);
        impl_->awaitSignal();
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < impl_->loops.size(); ++i) {
        Impl::Loop* lp = impl_->loops[i].get();
        threads.emplace_back([lp] { lp->io.run(); });
    }
    impl_->loops[0]->io.run();
    for (auto& t : threads) t.join();
    impl_->signals.reset();
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->fatal;
}

std::vector<HttpServer::LoopLoad> HttpServer::loopLoads() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<LoopLoad> out;
    for (auto& l : impl_->loops) out.push_back({l->load.load(), l->stacks.inUse()});
    return out;
}

void HttpServer::shutdown() { impl_->beginDrain(); }

void HttpServer::stop() { impl_->stopAll(); }

}  // namespace http
