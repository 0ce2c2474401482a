#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// The checks every bridge request passes before routing or authentication. The server listens
// on loopback only; these keep other web pages (DNS rebinding, cross-site requests) out.

// Host must name this server exactly: "127.0.0.1:{port}" or "localhost:{port}".
bool host_allowed(std::string_view host, uint16_t port);

// A POST must come from the page itself: "http://127.0.0.1:{port}" or "http://localhost:{port}".
bool origin_allowed(std::string_view origin, uint16_t port);

// Sec-Fetch-Site, when the browser sends it, must be "same-origin". A top-level navigation typed
// or opened by the user ("none") is also accepted for the pages themselves, never for the API.
bool fetch_site_allowed(std::optional<std::string_view> fetch_site, bool page_request);

// "application/json", with any parameters such as a charset.
bool is_json_content_type(std::string_view content_type);

// The token of "Bearer {token}", or nullopt.
std::optional<std::string_view> bearer_token(std::string_view authorization);

// Compares two secrets in time that depends only on their lengths.
bool secrets_equal(std::string_view a, std::string_view b);

// 256 random bits from the system's cryptographic generator, as hexadecimal text.
std::string new_bridge_secret();

}  // namespace kelvra
