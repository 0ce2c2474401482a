/*
 * Keeps this server's one launch code and one session key, hands out the key once for the right
 * code, and spaces out failed attempts.
 */
#include "app/bridge_session.h"

#include <algorithm>

#include "app/bridge_security.h"

namespace kelvra {
namespace {

constexpr int kFreeFailures = 10;
constexpr auto kFailureSpacing = std::chrono::milliseconds(250);

}  // namespace

BridgeSessions::BridgeSessions()
    : launch_code_(new_bridge_secret()), session_key_(new_bridge_secret()) {}

void BridgeSessions::expire_launch_code_after(Clock::duration lifetime, Clock::time_point now) {
  code_expires_ = now + lifetime;
}

std::optional<std::string> BridgeSessions::exchange(std::string_view code, Clock::time_point now) {
  // The comparison runs even for a used or expired code, so timing tells nothing about them.
  bool matches = secrets_equal(code, launch_code_);
  // Until expire_launch_code_after is called, code_expires_ is empty and the code never expires.
  bool expired = code_expires_ && now >= *code_expires_;
  if (!matches || code_used_ || expired) return std::nullopt;
  // A code works only once; a second exchange with the same code fails.
  code_used_ = true;
  return session_key_;
}

bool BridgeSessions::authorized(std::string_view key) const {
  // Any key is refused until the launch code has been exchanged.
  return code_used_ && secrets_equal(key, session_key_);
}

BridgeSessions::Clock::duration BridgeSessions::failure_delay(Clock::time_point now) {
  if (++failures_ <= kFreeFailures) return Clock::duration::zero();
  // The first 10 failures cost nothing; after that each failure takes the next 250 ms slot. So the
  // 11th and 12th failures, arriving at the same instant with no pending slot, wait 250 and 500
  // ms.
  next_failure_reply_ = std::max(now, next_failure_reply_) + kFailureSpacing;
  return next_failure_reply_ - now;
}

}  // namespace kelvra
