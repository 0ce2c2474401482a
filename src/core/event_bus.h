#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/json.h"

namespace kelvra {

// Named JSON events broadcast to every subscriber; emit may be called from any thread.
class EventBus {
 public:
  using Listener = std::function<void(const std::string& name, const Json& payload)>;

  // Returns an id for unsubscribe.
  int subscribe(Listener listener);
  void unsubscribe(int id);
  void emit(const std::string& name, const Json& payload) const;

 private:
  mutable std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int next_id_ = 1;
};

// The application handle that long-running commands receive: their way to emit events.
class AppHandle {
 public:
  explicit AppHandle(EventBus* bus = nullptr) : bus_(bus) {}
  void emit(const std::string& name, const Json& payload) const {
    if (bus_) bus_->emit(name, payload);
  }

 private:
  EventBus* bus_;
};

}  // namespace kelvra
