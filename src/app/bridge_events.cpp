#include "app/bridge_events.h"

#include <array>

namespace kelvra::bridge {
namespace {

constexpr auto kHeartbeatInterval = std::chrono::seconds(15);

class EventStream : public std::enable_shared_from_this<EventStream> {
 public:
  EventStream(BridgeServer::Impl& server, beast::tcp_stream stream)
      : server_(server), stream_(std::move(stream)), heartbeat_(server.io) {}

  ~EventStream() { server_.router.events().unsubscribe(subscription_); }

  void start() {
    stream_.expires_never();
    server_.stream_opened();
    // Subscribe before the reply's header goes out: a page that has read the header gets every
    // event emitted after that.
    std::weak_ptr<EventStream> weak = shared_from_this();
    subscription_ = server_.router.events().subscribe(
        [weak, gate = server_.gate](const std::string& name, const Json& payload) {
          gate->post([weak, text = format_event(name, payload)]() mutable {
            if (auto self = weak.lock()) self->send(std::move(text));
          });
        });

    auto response = std::make_shared<http::response<http::empty_body>>(http::status::ok, 11);
    response->set(http::field::content_type, "text/event-stream");
    add_security_headers(*response);
    response->keep_alive(false);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*response);
    http::async_write_header(
        stream_, *serializer,
        [self = shared_from_this(), response, serializer](beast::error_code ec, size_t) {
          if (ec) return self->close();
          self->header_sent_ = true;
          self->write_next();
          self->schedule_heartbeat();
          self->watch_for_close();
        });
  }

 private:
  void send(std::string text) {
    if (closed_) return;
    queue_.push_back(std::move(text));
    if (header_sent_ && queue_.size() == 1) write_next();
  }

  void write_next() {
    if (closed_ || queue_.empty()) return;
    net::async_write(stream_, net::buffer(queue_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->close();
                       self->queue_.pop_front();
                       self->write_next();
                     });
  }

  // A comment line every 15 s keeps intermediaries and the page's reader from timing out.
  void schedule_heartbeat() {
    heartbeat_.expires_after(kHeartbeatInterval);
    heartbeat_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->closed_) return;
      self->send(": keep-alive\n\n");
      self->schedule_heartbeat();
    });
  }

  // The page never sends on this connection; a completed read means it went away.
  void watch_for_close() {
    stream_.async_read_some(net::buffer(sink_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->close();
                              self->watch_for_close();
                            });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    server_.router.events().unsubscribe(subscription_);
    heartbeat_.cancel();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    server_.stream_closed();
  }

  BridgeServer::Impl& server_;
  beast::tcp_stream stream_;
  net::steady_timer heartbeat_;
  int subscription_ = 0;
  std::deque<std::string> queue_;
  bool header_sent_ = false;
  bool closed_ = false;
  std::array<char, 256> sink_{};
};

}  // namespace

std::string format_event(const std::string& name, const Json& payload) {
  return "event: " + name +
         "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
}

void open_event_stream(BridgeServer::Impl& server, beast::tcp_stream stream) {
  std::make_shared<EventStream>(server, std::move(stream))->start();
}

}  // namespace kelvra::bridge
