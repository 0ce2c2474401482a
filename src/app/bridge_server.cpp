/*
 * Runs the loopback HTTP server on one io_context. The acceptor creates an HttpSession for each
 * connection, which reads a header, acts on judge_header's verdict, may read a JSON body, and
 * answers. A kept-alive connection loops back for its next request, while a closing one ends with
 * a drain. Commands not marked RunsOn::Task go to the executor, and their replies return to the
 * server thread through the IoGate. Meanwhile awaiting_reply keeps the waiting session alive. Impl
 * also counts event streams, so that an owned window with none left for idle_exit stops the
 * server.
 */
#include "app/bridge_internal.h"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "app/bridge_events.h"
#include "app/bridge_security.h"
#include "platform/desktop.h"

namespace kelvra {
namespace bridge {
namespace {

// How long one request (header and body) may take to arrive, and how long a kept-alive
// connection may wait for its next request.
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// After a closing reply, the client gets 5 seconds and at most 4 << 20 = 4,194,304 bytes of
// further input before the socket is closed.
constexpr auto kDrainTimeout = std::chrono::seconds(5);
constexpr size_t kDrainLimit = 4 << 20;

using Response = http::response<http::string_body>;

std::string dump(const Json& json) {
  // Compact output; invalid UTF-8 in strings is replaced rather than throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Drains what the client still sends after the reply, within a time and size budget.
void drain(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<std::array<char, 16384>> sink,
           size_t drained) {
  // Each read re-arms the next, and the stream and sink live in the captures, so the chain owns
  // them. It ends on any error, including EOF or the drain deadline, or once the total would pass
  // the limit. For example, with 4,190,000 bytes drained, a 16,384-byte read reaches 4,206,384 and
  // the socket closes.
  stream->async_read_some(net::buffer(*sink),
                          [stream, sink, drained](beast::error_code ec, size_t n) {
                            if (ec || drained + n > kDrainLimit) {
                              stream->close();
                              return;
                            }
                            drain(stream, sink, drained + n);
                          });
}

// Handles one connection's request loop. Each pending handler captures a shared_ptr to the
// session, so it lives while work is outstanding and goes away when none is left.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(BridgeServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)), delay_(server.io) {}

  void read_request() {
    // Makes a fresh parser for every request on the connection, since one parser handles a single
    // message.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // Content-Length is judged after the header checks; chunked bodies are limited once the
    // body is read.
    parser_->body_limit(std::numeric_limits<uint64_t>::max());
    // The deadline is set once here, and read_json_body does not reset it, so the header and body
    // reads share the same 30 seconds.
    stream_.expires_after(kRequestTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

 private:
  void on_header(beast::error_code ec) {
    // An oversized header gets 431 and the connection closes. Any other read error, such as the
    // deadline or the client leaving, closes without a reply.
    if (ec == http::error::header_limit) {
      return reply_text(http::status::request_header_fields_too_large, "header too large", false);
    }
    if (ec) return stream_.close();
    // Converts Beast's boost::optional length into the std::optional that judge_header takes; it
    // is nullopt when no Content-Length was announced.
    auto length = parser_->content_length();
    HeaderVerdict verdict =
        judge_header(parser_->get(), length ? std::optional<uint64_t>(*length) : std::nullopt,
                     {server_.port, server_.sessions, server_.assets});
    switch (verdict.action) {
      case HeaderVerdict::Action::Refuse:
        return reply_text(verdict.status, verdict.text, false);
      case HeaderVerdict::Action::Unauthorized:
        return reply_unauthorized();
      case HeaderVerdict::Action::ReadBody:
        return read_json_body(verdict.route);
      case HeaderVerdict::Action::OpenEventStream:
        // The stream is moved out and this session starts no further operations, so it is released
        // once this handler returns.
        return bridge::open_event_stream(server_, std::move(stream_));
      case HeaderVerdict::Action::ServePage:
        return serve_page(verdict.asset);
    }
  }

  void read_json_body(Route route) {
    // Tightens the limit from the unlimited header-stage value now that the header checks have
    // passed. A body over 1 MiB, chunked or not, ends in 413.
    parser_->body_limit(kBodyLimit);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), route](beast::error_code ec, size_t) {
                       if (ec == http::error::body_limit) {
                         return self->reply_text(http::status::payload_too_large, "body too large",
                                                 false);
                       }
                       if (ec) return self->stream_.close();
                       if (route == Route::Session) return self->exchange_launch_code();
                       self->invoke();
                     });
  }

  void exchange_launch_code() {
    auto code = launch_code_of(parser_->get().body());
    // A malformed body keeps the connection open if the client asked for keep-alive. A refused
    // code instead closes it, after the throttle's delay.
    if (!code) return reply_text(http::status::bad_request, "malformed body", keep_alive());
    auto key = server_.sessions.exchange(*code);
    if (!key) return reply_unauthorized();
    reply_json(http::status::ok, dump(Json{{"session", *key}}));
  }

  void invoke() {
    auto call = invoke_call_of(parser_->get().body());
    if (!call) return reply_text(http::status::bad_request, "malformed body", keep_alive());

    // A name with no spec takes the executor path, like any non-task command.
    const CommandSpec* spec = find_command(call->name);
    if (spec && spec->runs == RunsOn::Task) {
      // It only starts its task and answers at once, so it never waits behind other commands.
      return reply_json(http::status::ok,
                        dump(server_.router.invoke(call->name, call->args).to_json()));
    }

    // The connection waits for the executor; the server keeps it alive until the reply arrives.
    auto self = shared_from_this();
    // The set's strong reference is what keeps the session alive, because the job holds only a
    // weak one. Clearing the set in the destructor therefore lets the session go even while the
    // executor is still running.
    server_.awaiting_reply.insert(self);
    std::weak_ptr<HttpSession> weak = self;
    // router.invoke runs on the executor's thread. The reply is posted back through the gate so
    // the session is touched only on the thread running io, and the gate drops it once the server
    // has closed.
    server_.executor.post(
        [&router = server_.router, gate = server_.gate, weak, call = std::move(*call)] {
          std::string reply = dump(router.invoke(call.name, call.args).to_json());
          gate->post([weak, reply = std::move(reply)]() mutable {
            auto self = weak.lock();
            // Locking fails once awaiting_reply no longer holds the session.
            if (!self) return;
            self->server_.awaiting_reply.erase(self);
            self->reply_json(http::status::ok, std::move(reply));
          });
        });
  }

  void serve_page(const EmbeddedAsset* asset) {
    if (!asset) return reply_text(http::status::not_found, "not found", keep_alive());
    auto response = std::make_shared<Response>(http::status::ok, parser_->get().version());
    std::string_view content_type = content_type_for(asset->path);
    response->set(http::field::content_type,
                  beast::string_view(content_type.data(), content_type.size()));
    response->set(http::field::vary, "Accept-Encoding");
    switch (choose_encoding(header_value(parser_->get(), http::field::accept_encoding))) {
      case AssetEncoding::Brotli:
        response->set(http::field::content_encoding, "br");
        response->body() = asset->brotli;
        break;
      case AssetEncoding::Gzip:
        response->set(http::field::content_encoding, "gzip");
        response->body() = asset->gzip;
        break;
      case AssetEncoding::Identity: {
        auto decoded = decode_asset(*asset);
        // An asset that cannot be decoded answers 500 and closes the connection.
        if (!decoded) return reply_text(http::status::internal_server_error, "asset", false);
        response->body() = std::move(decoded).value();
        break;
      }
    }
    // HEAD goes through the same path as GET, so its headers, Content-Length included, match a
    // GET's.
    bool head = parser_->get().method() == http::verb::head;
    send(std::move(response), keep_alive(), head);
  }

  bool keep_alive() const { return parser_->get().keep_alive(); }

  // Failed secrets answer after the throttle's delay; nothing about the secret is logged.
  void reply_unauthorized() {
    auto delay = server_.sessions.failure_delay();
    // While failures are still within the free count, the 401 goes out at once.
    if (delay == BridgeSessions::Clock::duration::zero()) {
      return reply_text(http::status::unauthorized, "unauthorized", false);
    }
    delay_.expires_after(delay);
    // The wait's error is ignored, so even a cancelled timer still sends the 401.
    delay_.async_wait([self = shared_from_this()](beast::error_code) {
      self->reply_text(http::status::unauthorized, "unauthorized", false);
    });
  }

  void reply_text(http::status status, std::string_view text, bool keep_alive) {
    // Uses a fixed HTTP/1.1 version instead of the request's, so it can also answer a header that
    // failed to parse.
    auto response = std::make_shared<Response>(status, 11);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    response->body() = std::string(text);
    send(std::move(response), keep_alive);
  }

  void reply_json(http::status status, std::string json) {
    auto response = std::make_shared<Response>(status, parser_->get().version());
    response->set(http::field::content_type, "application/json");
    response->body() = std::move(json);
    send(std::move(response), keep_alive());
  }

  void send(std::shared_ptr<Response> response, bool keep_alive, bool head = false) {
    add_security_headers(*response);
    response->keep_alive(keep_alive);
    // The payload is prepared before a HEAD body is cleared, so Content-Length reports the full
    // body. split(true) with async_write_header then sends only the header.
    response->prepare_payload();
    if (head) response->body().clear();
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
    if (head) serializer->split(true);
    // The response and serializer ride in the handler so they outlive the write. After a
    // kept-alive reply the loop reads the next request; otherwise finish drains and closes.
    auto done = [self = shared_from_this(), response, serializer](beast::error_code ec, size_t) {
      if (ec) return self->stream_.close();
      if (!response->keep_alive()) return self->finish();
      self->read_request();
    };
    if (head) {
      http::async_write_header(stream_, *serializer, std::move(done));
    } else {
      http::async_write(stream_, *serializer, std::move(done));
    }
  }

  void finish() {
    beast::error_code ignored;
    // Sends FIN first, so the client sees the whole reply before the drain reads and discards its
    // remaining input.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    // The stream leaves the session here and belongs to the drain chain from now on.
    auto stream = std::make_shared<beast::tcp_stream>(std::move(stream_));
    stream->expires_after(kDrainTimeout);
    drain(std::move(stream), std::make_shared<std::array<char, 16384>>(), 0);
  }

  BridgeServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer delay_;
};

}  // namespace

void add_security_headers(http::fields& fields) {
  // Allows resources only from this origin and forbids framing by any page; the other three
  // headers stop MIME sniffing, the Referer header and caching.
  fields.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  fields.set("X-Content-Type-Options", "nosniff");
  fields.set("Referrer-Policy", "no-referrer");
  fields.set(http::field::cache_control, "no-store");
}

}  // namespace bridge

using namespace bridge;

BridgeServer::Impl::Impl(CommandRouter& router, CommandExecutor& executor,
                         std::span<const EmbeddedAsset> assets)
    : router(router), executor(executor), assets(assets) {}

void BridgeServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    // Aborted means the acceptor was closed or cancelled, which ends the loop. Any other error
    // drops only that connection, and accepting goes on.
    if (ec == net::error::operation_aborted) return;
    if (!ec) std::make_shared<HttpSession>(*this, std::move(socket))->read_request();
    accept();
  });
}

void BridgeServer::Impl::stream_opened() {
  // Cancelling the idle timer lets a reload keep the server running: the reload closes one stream
  // and opens another within idle_exit.
  ++open_streams;
  idle_timer.cancel();
}

void BridgeServer::Impl::stream_closed() {
  // Only the last stream closing in an owned window starts the countdown. A cancel arrives as
  // operation_aborted, and open_streams is checked again in case a stream opened in the meantime.
  if (--open_streams > 0 || !window_owned) return;
  idle_timer.expires_after(idle_exit);
  idle_timer.async_wait([this](beast::error_code ec) {
    if (!ec && open_streams == 0) io.stop();
  });
}

Result<std::unique_ptr<BridgeServer>> BridgeServer::listen(CommandRouter& router,
                                                           CommandExecutor& executor,
                                                           std::span<const EmbeddedAsset> assets,
                                                           uint16_t port) {
  auto impl = std::make_unique<Impl>(router, executor, assets);
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  // Exclusive use is set between open and bind so no other process can bind the same address. A
  // failed open skips this step and is reported below.
  if (!ec && !platform::set_exclusive_address_use(impl->acceptor.native_handle())) {
    return AppError::message("could not reserve the bridge's address for this process");
  }
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return AppError::io(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, ec.message()));
  }
  // With port 0 the system picked the port; this reads the real one for the Host and Origin checks
  // and launch_url.
  impl->port = impl->acceptor.local_endpoint().port();
  // Queues the first accept; it only runs once run() drives io.
  impl->accept();
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BridgeServer::~BridgeServer() {
  // Work that the executor or an emitter hands over from now on is dropped; the io_context then
  // destroys the connections it still holds.
  impl_->gate->close();
  // Drops the strong references of sessions still waiting, so their late replies find nothing to
  // lock.
  impl_->awaiting_reply.clear();
}

uint16_t BridgeServer::port() const {
  return impl_->port;
}

std::string BridgeServer::launch_url() const {
  return fmt::format("http://127.0.0.1:{}/#launch={}", impl_->port, impl_->sessions.launch_code());
}

void BridgeServer::own_window(std::chrono::steady_clock::duration code_lifetime,
                              std::chrono::steady_clock::duration idle_exit) {
  impl_->window_owned = true;
  impl_->idle_exit = idle_exit;
  // The lifetime counts from Impl's construction, not from this call. For example, if the server
  // started at t0 and this is called at t0+2s with 60s, the code expires at t0+60s.
  impl_->sessions.expire_launch_code_after(code_lifetime, impl_->started);
}

void BridgeServer::run() {
  impl_->io.run();
}

void BridgeServer::stop() {
  impl_->io.stop();
}

}  // namespace kelvra
