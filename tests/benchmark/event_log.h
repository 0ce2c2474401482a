#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/event_bus.h"

namespace kelvra::testing {

// Every event a bus carries while the log lives, in order.
class EventLog {
 public:
  explicit EventLog(EventBus& bus) : bus_(bus) {
    id_ = bus_.subscribe([this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, payload});
    });
  }
  ~EventLog() { bus_.unsubscribe(id_); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& [event, payload] : events_) {
      if (event == name) found.push_back(payload);
    }
    return found;
  }

 private:
  EventBus& bus_;
  int id_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

}  // namespace kelvra::testing
