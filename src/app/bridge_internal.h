#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/bridge_request.h"
#include "app/bridge_server.h"
#include "app/bridge_session.h"

namespace kelvra::bridge {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Lets other threads (the executor, event emitters) hand work to the server's thread until the
// server shuts down; after close() their work is dropped instead of reaching a dead io_context.
class IoGate {
 public:
  explicit IoGate(net::io_context& io) : io_(io) {}

  template <typename F>
  void post(F work) {
    std::lock_guard lock(mutex_);
    if (open_) net::post(io_, std::move(work));
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::mutex mutex_;
  bool open_ = true;
  net::io_context& io_;
};

// The headers every response carries.
void add_security_headers(http::fields& fields);

// Ends a connection politely: stop sending, read and drop what the client still sends (an
// unread request body would otherwise turn the close into a reset that loses the reply), close.
void close_gracefully(std::shared_ptr<beast::tcp_stream> stream);

// "event: {name}\ndata: {json}\n\n"
std::string format_event(const std::string& name, const Json& payload);

}  // namespace kelvra::bridge

namespace kelvra {

struct BridgeServer::Impl {
  Impl(CommandRouter& router, CommandExecutor& executor, std::span<const EmbeddedAsset> assets);

  CommandRouter& router;
  CommandExecutor& executor;
  std::span<const EmbeddedAsset> assets;

  bridge::net::io_context io{1};
  bridge::tcp::acceptor acceptor{io};
  uint16_t port = 0;
  BridgeSessions sessions;
  BridgeSessions::Clock::time_point started = BridgeSessions::Clock::now();
  std::shared_ptr<bridge::IoGate> gate = std::make_shared<bridge::IoGate>(io);

  // Connections waiting for a command's reply, kept alive until it arrives.
  std::set<std::shared_ptr<void>> awaiting_reply;

  // The window-closed rule.
  bool window_owned = false;
  BridgeSessions::Clock::duration idle_exit{};
  int open_streams = 0;
  bridge::net::steady_timer idle_timer{io};

  void accept();
  void stream_opened();
  void stream_closed();
};

}  // namespace kelvra
