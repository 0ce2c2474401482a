#include "core/event_bus.h"

#include <vector>

namespace kelvra {

int EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventBus::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventBus::emit(const std::string& name, const Json& payload) const {
  // Listeners run outside the lock, so one may subscribe or unsubscribe while handling an event.
  std::vector<Listener> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) targets.push_back(listener);
  }
  for (const auto& listener : targets) listener(name, payload);
}

}  // namespace kelvra
