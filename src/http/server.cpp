#include "http/server.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http/connection.h"
#include "http/listener.h"
#include "http/log.h"

namespace http {

namespace asio = boost::asio;

struct HttpServer::Impl {
    struct Loop {
        asio::io_context io{1};
        std::unique_ptr<asio::ip::tcp::acceptor> acceptor;
    };

    int fd = -1;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Loop>> loops;
    std::atomic<bool> stopping{false};
    std::mutex mu;
    std::optional<Error> fatal;  // guarded by mu

    void fail(Error e) {
        {
            std::lock_guard<std::mutex> lock(mu);
            if (!fatal) fatal = std::move(e);
        }
        stopAll();
    }

    void stopAll() {
        stopping = true;
        for (auto& l : loops) {
            Loop* lp = l.get();
            asio::post(lp->io, [lp] {
                boost::system::error_code ec;
                if (lp->acceptor) lp->acceptor->close(ec);
            });
            lp->io.stop();
        }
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
            asio::spawn(
                loop.io, std::allocator_arg, boost::context::protected_fixedsize_stack(kCoroutineStackSize),
                [s = std::move(socket), handler, limits](asio::yield_context y) mutable {
                    serveConnection(std::move(s), *handler, limits, y);
                },
                [](std::exception_ptr e) {
                    if (e) std::rethrow_exception(e);
                });
        }
    }
};

HttpServer::HttpServer(ServerConfig config) : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() {
    if (!impl_) return;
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

Error HttpServer::listenAndServe() {
    Error err;
    if (!listen(err)) return err;
    return serve();
}

Error HttpServer::serve() {
    // sendfile(2) has no per-call way to suppress SIGPIPE, and a client that
    // vanishes mid-response must cost only its connection.
    std::signal(SIGPIPE, SIG_IGN);
    unsigned n = config_.threads ? config_.threads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
        auto loop = std::make_unique<Impl::Loop>();
        int dupFd = ::dup(impl_->fd);
        boost::system::error_code ec;
        loop->acceptor = std::make_unique<asio::ip::tcp::acceptor>(loop->io);
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        ::getsockname(impl_->fd, reinterpret_cast<sockaddr*>(&ss), &len);
        loop->acceptor->assign(ss.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), dupFd, ec);
        if (ec) return Error{"listen tcp " + config_.addr + ": " + ec.message()};
        impl_->loops.push_back(std::move(loop));
    }
    for (auto& l : impl_->loops) {
        Impl::Loop* lp = l.get();
        asio::spawn(
            lp->io, std::allocator_arg, boost::context::protected_fixedsize_stack(kCoroutineStackSize),
            [this, lp](asio::yield_context y) { impl_->acceptLoop(*lp, config_, y); },
            [](std::exception_ptr e) {
                if (e) std::rethrow_exception(e);
            });
    }
    if (impl_->stopping) {
        return Error{"http: Server closed"};
    }
    std::vector<std::thread> threads;
    for (size_t i = 1; i < impl_->loops.size(); ++i) {
        Impl::Loop* lp = impl_->loops[i].get();
        threads.emplace_back([lp] { lp->io.run(); });
    }
    impl_->loops[0]->io.run();
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->fatal) return *impl_->fatal;
    return Error{"http: Server closed"};
}

void HttpServer::stop() {
    impl_->stopAll();
}

}  // namespace http
