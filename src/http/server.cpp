#include "http/server.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <mutex>
#include <thread>

#include "http/connection.h"
#include "http/connection_set.h"
#include "http/listener.h"
#include "http/log.h"

namespace http {

namespace asio = boost::asio;

struct HttpServer::Impl {
    struct Loop {
        asio::io_context io{1};
        std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
        ConnectionSet connections;  // used on this loop's thread only
    };

    int fd = -1;
    uint16_t port = 0;
    std::mutex mu;
    std::vector<std::unique_ptr<Loop>> loops;  // set once under mu, then fixed while serving
    std::vector<int> stopSignals;
    std::unique_ptr<asio::signal_set> signals;  // on loops[0], while serving
    std::atomic<bool> stopping{false};   // accepting ends: set by both kinds of stop
    std::atomic<bool> draining{false};   // a clean stop has begun
    std::atomic<bool> abandoned{false};  // the loops end without their coroutines
    std::atomic<int> live{0};            // accept loops and connections not ended yet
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
        for (auto& l : loops) {
            closeListener(*l, false);
            l->io.stop();
        }
    }

    // Closes `lp`'s descriptor of the listening socket on its own loop and,
    // when `connections` is set, asks its connections to end.
    static void closeListener(Loop& lp, bool connections) {
        asio::post(lp.io, [&lp, connections] {
            boost::system::error_code ec;
            if (lp.acceptor) lp.acceptor->close(ec);
            if (connections) lp.connections.stop();
        });
    }

    // The clean stop. Closing every loop's descriptor of the listening
    // socket closes the socket itself, so the system refuses new
    // connections from then on.
    void beginDrain() {
        if (draining.exchange(true)) return;
        stopping = true;
        std::lock_guard<std::mutex> lock(mu);
        for (auto& l : loops)
            closeListener(*l, true);
    }

    // A loop's run() returns once it has nothing left to do; the pending
    // signal wait is what remains on loops[0] when the last coroutine ends.
    void coroutineEnded() {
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

    // Runs `body` as a coroutine of `loop`, counted in `live`.
    template <class Body>
    void spawnCounted(Loop& loop, Body body) {
        ++live;
        asio::spawn(
            loop.io, std::allocator_arg, boost::context::protected_fixedsize_stack(kCoroutineStackSize),
            [this, body = std::move(body)](asio::yield_context y) mutable {
                struct Count {
                    Impl* impl;
                    ~Count() { impl->coroutineEnded(); }
                } count{this};
                body(y);
            },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }

    void acceptLoop(Loop& loop, const ServerConfig& config, asio::yield_context yield) {
        ConnectionLimits limits{config.readTimeout, config.writeTimeout};
        std::chrono::milliseconds delay{0};
        for (;;) {
            asio::ip::tcp::socket socket(loop.io);
            boost::system::error_code ec;
            loop.acceptor->async_accept(socket, yield[ec]);
            if (stopping) return;
            if (ec) {
                if (isTemporaryAcceptError(ec)) {
                    delay = delay.count() == 0 ? std::chrono::milliseconds(5) : std::min(delay * 2, std::chrono::milliseconds(1000));
                    logLine("http: Accept error: accept: " + ec.message() + "; retrying in " + formatDelay(delay));
                    asio::steady_timer t(loop.io);
                    t.expires_after(delay);
                    t.async_wait(yield[ec]);
                    continue;
                }
                fail(Error{"accept tcp: " + ec.message()});
                return;
            }
            delay = std::chrono::milliseconds(0);
            configureAccepted(socket);
            const Handler* handler = &config.handler;
            ConnectionSet* set = &loop.connections;
            spawnCounted(loop, [s = std::move(socket), handler, limits, set](asio::yield_context y) mutable {
                serveConnection(std::move(s), *handler, limits, *set, y);
            });
        }
    }
};

HttpServer::HttpServer(ServerConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    if (!impl_) return;
    impl_->abandoned = true;
    impl_->signals.reset();
    for (auto& l : impl_->loops) l->acceptor.reset();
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
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len);
    std::vector<std::unique_ptr<Impl::Loop>> loops;
    for (unsigned i = 0; i < n; ++i) {
        auto loop = std::make_unique<Impl::Loop>();
        int dupFd = ::dup(impl_->fd);
        boost::system::error_code ec;
        loop->acceptor = std::make_unique<asio::ip::tcp::acceptor>(loop->io);
        loop->acceptor->assign(ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), dupFd, ec);
        if (ec) return Error{"listen tcp " + config_.addr + ": " + ec.message()};
        loops.push_back(std::move(loop));
    }
    // From here on the loops hold the listening socket's only descriptors.
    ::close(impl_->fd);
    impl_->fd = -1;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (impl_->stopping) return std::nullopt;  // stopped before serving began
        impl_->loops = std::move(loops);
    }
    for (auto& l : impl_->loops) {
        Impl::Loop* lp = l.get();
        impl_->spawnCounted(*lp, [this, lp](asio::yield_context y) { impl_->acceptLoop(*lp, config_, y); });
    }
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

void HttpServer::shutdown() { impl_->beginDrain(); }

void HttpServer::stop() { impl_->stopAll(); }

}  // namespace http
