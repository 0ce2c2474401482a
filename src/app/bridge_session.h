#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

// The secrets of one bridge run: the launch code that the window's URL carries in its fragment,
// exchanged once for the session key that every API request presents.
class BridgeSessions {
 public:
  using Clock = std::chrono::steady_clock;

  BridgeSessions();

  const std::string& launch_code() const { return launch_code_; }

  // Limits the launch code's life to `lifetime` from now (when Kelvra opened the window itself;
  // otherwise it lasts until used).
  void expire_launch_code_after(Clock::duration lifetime, Clock::time_point now = Clock::now());

  // The session key for the right launch code, once; nullopt for a wrong, used or expired code.
  std::optional<std::string> exchange(std::string_view code, Clock::time_point now = Clock::now());

  // Whether `key` is the session key handed out by exchange.
  bool authorized(std::string_view key) const;

  // Records one failed attempt and answers how long its reply is held back: the first few
  // failures answer at once, later ones queue behind each other, so guessing stays slow however
  // many connections try.
  Clock::duration failure_delay(Clock::time_point now = Clock::now());

 private:
  std::string launch_code_;
  std::string session_key_;
  bool code_used_ = false;
  std::optional<Clock::time_point> code_expires_;
  int failures_ = 0;
  Clock::time_point next_failure_reply_{};
};

}  // namespace kelvra
