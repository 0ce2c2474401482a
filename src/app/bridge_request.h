#pragma once

// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/beast/http.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/assets.h"
#include "app/bridge_session.h"
#include "core/json.h"

namespace kelvra::bridge {

namespace http = boost::beast::http;
using Request = http::request<http::string_body>;

// The most the server reads of one request.
inline constexpr uint64_t kBodyLimit = 1 << 20;
inline constexpr uint32_t kHeaderLimit = 16 * 1024;

// The value of a header field; empty when the request has none.
std::string_view header_value(const Request& request, http::field name);

enum class Route { Session, Invoke, Events, Page };

// What the server does with a request whose header has arrived; decided from the header alone,
// before any body is read.
struct HeaderVerdict {
  enum class Action {
    Refuse,           // answer `status` with `text` and close the connection
    Unauthorized,     // answer 401 after the failure throttle's delay
    ReadBody,         // read the JSON body (at most kBodyLimit bytes), then judge it for `route`
    OpenEventStream,  // turn the connection into the event stream
    ServePage,        // answer with `asset`, or 404 when there is none
  };
  Action action = Action::Refuse;
  Route route = Route::Page;
  http::status status = http::status::ok;
  std::string_view text;
  const EmbeddedAsset* asset = nullptr;
};

// The server a request is judged against.
struct BridgeRules {
  uint16_t port = 0;
  const BridgeSessions& sessions;
  std::span<const EmbeddedAsset> assets;
};

// Judges a request's header in the order that keeps other pages out: Host, Origin and
// Sec-Fetch-Site before anything else (403), OPTIONS and wrong methods (405), the session key
// (401), then a body's Content-Type (415) and announced length (413). `content_length` is the
// length the parser read from the header.
HeaderVerdict judge_header(const Request& request, std::optional<uint64_t> content_length,
                           const BridgeRules& rules);

// The code of a POST /api/session body, {"launch": code}; nullopt for any other body.
std::optional<std::string> launch_code_of(std::string_view body);

// A command call as a POST /api/invoke body carries it.
struct InvokeCall {
  std::string name;
  Json args;
};

// {"cmd": name, "args": {...}}, an absent "args" meaning no arguments; nullopt for any other
// body.
std::optional<InvokeCall> invoke_call_of(std::string_view body);

}  // namespace kelvra::bridge
