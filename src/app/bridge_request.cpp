/*
 * Decides what the server does with a request from its header alone, and parses the two JSON
 * bodies the API accepts. judge_header turns the path into a Route and runs the cross-site checks
 * from bridge_security. It then checks the method, the session key and the body's type and length,
 * and returns a HeaderVerdict. The server acts on that verdict; after reading a body it calls
 * launch_code_of or invoke_call_of. Both share body_object, so any body that is not a JSON object
 * is refused.
 */
#include "app/bridge_request.h"

#include "app/bridge_security.h"

namespace kelvra::bridge {
namespace {

// Drops the query, so "/api/invoke?x=1" gives "/api/invoke"; without a '?', find returns npos and
// the whole target is kept.
std::string_view target_path(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// Unlike header_value, this tells an absent field (nullopt) from an empty one. A present but empty
// Sec-Fetch-Site is therefore judged, and refused, rather than treated as absent.
std::optional<std::string_view> optional_field(const Request& request, std::string_view name) {
  auto it = request.find(boost::beast::string_view(name.data(), name.size()));
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

HeaderVerdict refuse(http::status status, std::string_view text) {
  return {HeaderVerdict::Action::Refuse, Route::Page, status, text};
}

HeaderVerdict method_not_allowed() {
  return refuse(http::status::method_not_allowed, "method not allowed");
}

HeaderVerdict unauthorized(Route route) {
  return {HeaderVerdict::Action::Unauthorized, route, http::status::unauthorized};
}

bool authorized(const Request& request, const BridgeSessions& sessions) {
  auto token = bearer_token(header_value(request, http::field::authorization));
  return token && sessions.authorized(*token);
}

// A request with no announced length, such as a chunked body, passes here; the body limit set
// before the body is read catches it instead.
HeaderVerdict read_json_body(const Request& request, std::optional<uint64_t> content_length,
                             Route route) {
  if (!is_json_content_type(header_value(request, http::field::content_type))) {
    return refuse(http::status::unsupported_media_type, "expected application/json");
  }
  if (content_length && *content_length > kBodyLimit) {
    return refuse(http::status::payload_too_large, "body too large");
  }
  return {HeaderVerdict::Action::ReadBody, route, http::status::ok};
}

std::optional<Json> body_object(std::string_view body) {
  // Parses without exceptions, so malformed text yields a discarded value. Valid JSON that is not
  // an object, such as [] or "x", is refused as well.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

}  // namespace

std::string_view header_value(const Request& request, http::field name) {
  auto value = request[name];
  return {value.data(), value.size()};
}

HeaderVerdict judge_header(const Request& request, std::optional<uint64_t> content_length,
                           const BridgeRules& rules) {
  std::string_view path = target_path({request.target().data(), request.target().size()});
  // Any other path, unknown ones included, is a page request; a path with no asset ends as 404.
  Route route = path == "/api/session"  ? Route::Session
                : path == "/api/invoke" ? Route::Invoke
                : path == "/api/events" ? Route::Events
                                        : Route::Page;
  bool post = request.method() == http::verb::post;

  // DNS rebinding and cross-site requests end here, before anything else looks at the request.
  if (!host_allowed(header_value(request, http::field::host), rules.port) ||
      (post && !origin_allowed(header_value(request, http::field::origin), rules.port)) ||
      !fetch_site_allowed(optional_field(request, "Sec-Fetch-Site"), route == Route::Page)) {
    return refuse(http::status::forbidden, "forbidden");
  }
  // OPTIONS is refused on every path, and only after the origin checks, so no preflight ever
  // succeeds.
  if (request.method() == http::verb::options) return method_not_allowed();

  switch (route) {
    case Route::Session:
      if (!post) return method_not_allowed();
      return read_json_body(request, content_length, route);
    case Route::Invoke:
      if (!post) return method_not_allowed();
      if (!authorized(request, rules.sessions)) return unauthorized(route);
      return read_json_body(request, content_length, route);
    case Route::Events:
      if (request.method() != http::verb::get) return method_not_allowed();
      if (!authorized(request, rules.sessions)) return unauthorized(route);
      return {HeaderVerdict::Action::OpenEventStream, route, http::status::ok};
    case Route::Page:
      break;
  }
  // Only page routes reach this point. HEAD is accepted alongside GET, and the server withholds
  // the body when it answers.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    return method_not_allowed();
  }
  return {HeaderVerdict::Action::ServePage,
          route,
          http::status::ok,
          {},
          find_asset(rules.assets, path)};
}

std::optional<std::string> launch_code_of(std::string_view body) {
  auto json = body_object(body);
  if (!json) return std::nullopt;
  auto launch = json->find("launch");
  if (launch == json->end() || !launch->is_string()) return std::nullopt;
  return launch->get<std::string>();
}

std::optional<InvokeCall> invoke_call_of(std::string_view body) {
  auto json = body_object(body);
  if (!json) return std::nullopt;
  auto name = json->find("cmd");
  if (name == json->end() || !name->is_string()) return std::nullopt;
  auto args = json->find("args");
  // An "args" that is present but not an object, such as null or [], makes the whole call
  // malformed; a missing "args" becomes {}.
  if (args != json->end() && !args->is_object()) return std::nullopt;
  return InvokeCall{name->get<std::string>(), args == json->end() ? Json::object() : *args};
}

}  // namespace kelvra::bridge
