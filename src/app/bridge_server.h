#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "app/assets.h"
#include "app/executor.h"
#include "app/router.h"
#include "core/result.h"

namespace kelvra {

// The loopback HTTP server between the page and the native side: serves the embedded front end,
// exchanges the launch code for a session key (POST /api/session), runs commands on the one
// executor (POST /api/invoke) and streams events to every open page (GET /api/events).
class BridgeServer {
 public:
  // Listens on 127.0.0.1:{port}; port 0 picks an ephemeral one.
  static Result<std::unique_ptr<BridgeServer>> listen(CommandRouter& router,
                                                      CommandExecutor& executor,
                                                      std::span<const EmbeddedAsset> assets,
                                                      uint16_t port);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  uint16_t port() const;

  // "http://127.0.0.1:{port}/#launch={code}": the code rides in the fragment, which the browser
  // never sends to the server.
  std::string launch_url() const;

  // Kelvra opened the window itself: the launch code works only within `code_lifetime` of the
  // start, and once the last event stream has been closed for `idle_exit` (the window was
  // closed) the server stops. Call before run().
  void own_window(std::chrono::steady_clock::duration code_lifetime,
                  std::chrono::steady_clock::duration idle_exit);

  // Serves on the calling thread until stop() or the window-closed rule ends it.
  void run();

  // Ends run(); callable from any thread.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra
