/*
 * Implements the checks and secrets the bridge relies on: exact Host and Origin matching against
 * the listening port, the Sec-Fetch-Site rules, and Content-Type and Bearer parsing. It also
 * compares secrets in time that depends only on their lengths, and makes new secrets from 32
 * random bytes written as hex.
 */
#include "app/bridge_security.h"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "core/ids.h"
#include "core/text.h"

namespace kelvra {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

bool host_allowed(std::string_view host, uint16_t port) {
  // Plain text comparison: with port 8080, "localhost:8080" passes, but "localhost",
  // "LOCALHOST:8080" and "[::1]:8080" do not.
  return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
}

bool origin_allowed(std::string_view origin, uint16_t port) {
  return origin == fmt::format("http://127.0.0.1:{}", port) ||
         origin == fmt::format("http://localhost:{}", port);
}

bool fetch_site_allowed(std::optional<std::string_view> fetch_site, bool page_request) {
  if (!fetch_site) return true;
  if (*fetch_site == "same-origin") return true;
  return page_request && *fetch_site == "none";
}

bool is_json_content_type(std::string_view content_type) {
  // Cuts at the first ';' and trims, so "Application/JSON; charset=utf-8" passes.
  std::string_view media_type = trim_ascii(content_type.substr(0, content_type.find(';')));
  return equals_ignoring_case(media_type, "application/json");
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kScheme = "Bearer ";
  // "Bearer " alone, exactly as long as the scheme, has no token and gives nullopt; the scheme
  // itself matches in any letter case.
  if (authorization.size() <= kScheme.size() ||
      !equals_ignoring_case(authorization.substr(0, kScheme.size()), kScheme))
    return std::nullopt;
  return trim_ascii(authorization.substr(kScheme.size()));
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // ORs the XOR of every byte pair instead of returning at the first difference, so every byte
    // is visited.
    difference |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

std::string new_bridge_secret() {
  std::array<uint8_t, 32> bytes{};
  fill_random(bytes.data(), bytes.size());
  return to_hex(bytes.data(), bytes.size());
}

}  // namespace kelvra
