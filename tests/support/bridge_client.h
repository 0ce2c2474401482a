#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"

namespace kelvra::testing {

inline std::string bridge_host(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

inline std::string bridge_origin(uint16_t port) {
  return "http://" + bridge_host(port);
}

using BridgeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// A POST of a JSON body as the page sends it, with the session key when given.
inline BridgeRequest bridge_post(uint16_t port, const std::string& target, const Json& body,
                                 const std::string& key = "") {
  BridgeRequest request(boost::beast::http::verb::post, target, 11);
  request.set(boost::beast::http::field::host, bridge_host(port));
  request.set(boost::beast::http::field::origin, bridge_origin(port));
  request.set(boost::beast::http::field::content_type, "application/json");
  if (!key.empty()) request.set(boost::beast::http::field::authorization, "Bearer " + key);
  request.body() = body.dump();
  return request;
}

inline BridgeRequest bridge_get(uint16_t port, const std::string& target,
                                const std::string& key = "") {
  BridgeRequest request(boost::beast::http::verb::get, target, 11);
  request.set(boost::beast::http::field::host, bridge_host(port));
  if (!key.empty()) request.set(boost::beast::http::field::authorization, "Bearer " + key);
  return request;
}

// A plain HTTP client of the bridge over one loopback connection, as a page talks to it; every
// read is bounded in time.
class BridgeClient {
 public:
  using Request = BridgeRequest;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // `timeout` bounds every read: a stream may stay quiet while a long command works.
  explicit BridgeClient(uint16_t port,
                        std::chrono::steady_clock::duration timeout = std::chrono::seconds(20))
      : timeout_(timeout), stream_(io_) {
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
  }

  Response send(Request request) {
    write(std::move(request));
    return read();
  }

  void write(Request request) {
    request.prepare_payload();
    stream_.expires_after(timeout_);
    boost::beast::http::write(stream_, request);
  }

  void close() { stream_.close(); }

  Response read() {
    Response response;
    stream_.expires_after(timeout_);
    boost::beast::http::read(stream_, buffer_, response);
    return response;
  }

  // Reads the header of a streamed response (its body runs until the connection closes).
  int read_stream_header() {
    parser_.emplace();
    stream_.expires_after(timeout_);
    boost::beast::http::read_header(stream_, buffer_, *parser_);
    return parser_->get().result_int();
  }

  // The next event block of a stream, up to its blank line.
  std::string read_event() {
    stream_.expires_after(timeout_);
    for (;;) {
      std::string text = boost::beast::buffers_to_string(buffer_.data());
      if (size_t end = text.find("\n\n"); end != std::string::npos) {
        buffer_.consume(end + 2);
        return text.substr(0, end + 2);
      }
      buffer_.commit(stream_.read_some(buffer_.prepare(4096)));
    }
  }

 private:
  std::chrono::steady_clock::duration timeout_;

  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::response_parser<boost::beast::http::empty_body>> parser_;
};

}  // namespace kelvra::testing
