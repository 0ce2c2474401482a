// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/bridge_server.h"
#include "support/bridge_client.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kelvra {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr char kPage[] = "<!doctype html><title>Kelvra test page</title>";
constexpr char kPageBrotli[] =
    "\x1b\x2d\x00\x60\x8c\x94\xaa\xdb\x63\x84\x4a\xef\x97\xa5\x32\x36\xcd\x13\x26\x67\x07\x26"
    "\x72\xc0\xde\x16\x58\x44\x07\x7c\x6d\x4a\x55\xc1\x3c\x79\x63\x9f\x65\x82\x09\x02";
constexpr char kPageGzip[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x51\x4c\xc9\x4f\x2e\xa9\x2c\x48\x55\xc8\x28"
    "\xc9\xcd\xb1\xb3\x29\xc9\x2c\xc9\x49\xb5\xf3\x4e\xcd\x29\x2b\x4a\x54\x28\x49\x2d\x2e\x51"
    "\x28\x48\x4c\x4f\xb5\xd1\x87\x88\x03\x00\xc9\x51\x95\x71\x2e\x00\x00\x00";
const EmbeddedAsset kAssets[] = {
    {"/index.html",
     {kPageBrotli, sizeof kPageBrotli - 1},
     {kPageGzip, sizeof kPageGzip - 1},
     sizeof kPage - 1},
};

using Response = testing::BridgeClient::Response;
using Client = testing::BridgeClient;

// Commands of the test's own: two that block until the test lets them go, so overlap can be
// observed, and one that answers at once.
class SlowCommands {
 public:
  void bind(CommandRouter& router) {
    for (const char* name : {"scan_hardware", "run_benchmark"}) {
      router.bind(name, [this, name](const CommandArgs&, const AppHandle&) -> Result<Json> {
        std::unique_lock lock(mutex_);
        if (running_ > 0) overlapped_ = true;
        ++running_;
        log_.push_back(std::string(name) + " started");
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
        --running_;
        log_.push_back(std::string(name) + " ended");
        return Json(name);
      });
    }
  }

  void wait_until_started(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return log_.size() >= count; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }
  bool overlapped() {
    std::lock_guard lock(mutex_);
    return overlapped_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int running_ = 0;
  bool released_ = false;
  bool overlapped_ = false;
  std::vector<std::string> log_;
};

class BridgeServerTest : public ::testing::Test {
 protected:
  BridgeServerTest() {
    router_.bind("get_elevation_status", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
      return Json{{"isElevated", true}};
    });
    router_.bind("start_auto_optimize", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
      return Json(nullptr);
    });
    router_.set_record_reader(ArgType::SystemReport,
                              [](const Json& json) -> std::any { return json; });
    slow_.bind(router_);
    auto server = BridgeServer::listen(router_, executor_, kAssets, 0);
    EXPECT_TRUE(server.ok());
    server_ = std::move(server).value();
    port_ = server_->port();
  }

  ~BridgeServerTest() override {
    slow_.release();
    stop();
  }

  void start() {
    finished_ = std::async(std::launch::async, [this] { server_->run(); });
  }

  void stop() {
    if (!finished_.valid()) return;
    server_->stop();
    finished_.get();
  }

  std::string host() const { return testing::bridge_host(port_); }
  std::string origin() const { return testing::bridge_origin(port_); }
  std::string launch_code() const {
    std::string url = server_->launch_url();
    return url.substr(url.find("#launch=") + 8);
  }

  http::request<http::string_body> post(const std::string& target, const Json& body,
                                        const std::string& key = "") {
    return testing::bridge_post(port_, target, body, key);
  }

  http::request<http::string_body> get(const std::string& target, const std::string& key = "") {
    return testing::bridge_get(port_, target, key);
  }

  std::string open_session() {
    Response response = Client(port_).send(post("/api/session", {{"launch", launch_code()}}));
    EXPECT_EQ(response.result_int(), 200);
    return Json::parse(response.body()).at("session").get<std::string>();
  }

  Json invoke(Client& client, const std::string& key, const std::string& cmd,
              const Json& args = Json::object()) {
    Response response = client.send(post("/api/invoke", {{"cmd", cmd}, {"args", args}}, key));
    EXPECT_EQ(response.result_int(), 200);
    return Json::parse(response.body());
  }

  testing::SandboxedMachine machine_;
  EventBus events_;
  CommandRouter router_{events_};
  SlowCommands slow_;
  CommandExecutor executor_;
  std::unique_ptr<BridgeServer> server_;
  uint16_t port_ = 0;
  std::future<void> finished_;
};

void expect_security_headers(const Response& response, const std::string& context) {
  EXPECT_EQ(response["Content-Security-Policy"], "default-src 'self'; frame-ancestors 'none'")
      << context;
  EXPECT_EQ(response["X-Content-Type-Options"], "nosniff") << context;
  EXPECT_EQ(response["Referrer-Policy"], "no-referrer") << context;
  EXPECT_EQ(response["Cache-Control"], "no-store") << context;
  for (const auto& field : response) {
    std::string name(field.name_string());
    EXPECT_NE(beast::iequals(name.substr(0, 15), "Access-Control-"), true) << context << name;
  }
}

TEST_F(BridgeServerTest, RequestsOutsideTheRulesAreRefusedWithTheirStatus) {
  start();
  std::string key = open_session();
  std::string wrong_key = key;
  wrong_key.front() = wrong_key.front() == 'a' ? 'b' : 'a';
  const Json call = {{"cmd", "get_elevation_status"}, {"args", Json::object()}};

  using Request = http::request<http::string_body>;
  struct Case {
    const char* rule;
    std::function<Request()> request;
    int status;
  };
  const Case cases[] = {
      {"a foreign Host (DNS rebinding) is refused",
       [&] {
         auto r = get("/index.html");
         r.set(http::field::host, "attacker.example:" + std::to_string(port_));
         return r;
       },
       403},
      {"a Host with another port is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.set(http::field::host, "127.0.0.1:" + std::to_string(port_ + 1));
         return r;
       },
       403},
      {"a POST from a foreign Origin is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.set(http::field::origin, "http://attacker.example");
         return r;
       },
       403},
      {"a POST without Origin is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.erase(http::field::origin);
         return r;
       },
       403},
      {"a cross-site fetch is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.set("Sec-Fetch-Site", "cross-site");
         return r;
       },
       403},
      {"a text/plain POST is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.set(http::field::content_type, "text/plain");
         return r;
       },
       415},
      {"a call without a key is refused", [&] { return post("/api/invoke", call); }, 401},
      {"a wrong key of the same length is refused",
       [&] { return post("/api/invoke", call, wrong_key); }, 401},
      {"the launch code works only once",
       [&] {
         return post("/api/session", {{"launch", launch_code()}});
       },
       401},
      {"an event stream without a key is refused", [&] { return get("/api/events"); }, 401},
      {"a body of 1 MiB + 1 is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.body() = std::string((1 << 20) + 1, ' ');
         return r;
       },
       413},
      {"a malformed body is refused",
       [&] {
         auto r = post("/api/invoke", call, key);
         r.body() = "{\"cmd\": ";
         return r;
       },
       400},
      {"OPTIONS is refused",
       [&] {
         auto r = get("/api/invoke");
         r.method(http::verb::options);
         r.set(http::field::origin, origin());
         r.set("Access-Control-Request-Method", "POST");
         return r;
       },
       405},
      {"a well-formed call is answered", [&] { return post("/api/invoke", call, key); }, 200},
      {"an unknown page is not found", [&] { return get("/secret.txt"); }, 404},
  };
  for (const auto& c : cases) {
    Response response = Client(port_).send(c.request());
    EXPECT_EQ(response.result_int(), c.status) << c.rule;
    expect_security_headers(response, c.rule);
  }
}

TEST_F(BridgeServerTest, CommandsAnswerOkOrTheRoutersErrorText) {
  start();
  std::string key = open_session();
  Client client(port_);  // one kept-alive connection for every call
  EXPECT_EQ(invoke(client, key, "get_elevation_status"), (Json{{"ok", {{"isElevated", true}}}}));
  EXPECT_EQ(invoke(client, key, "Get_Elevation_Status"),
            (Json{{"error", "Command Get_Elevation_Status not found"}}));
  EXPECT_EQ(invoke(client, key, "list_games"), (Json{{"error", "Command list_games not found"}}));
}

TEST_F(BridgeServerTest, PagesAreServedBrotliGzipOrPlainAsTheClientAccepts) {
  start();
  struct Case {
    const char* accept;
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip, deflate, br, zstd", "br", std::string(kPageBrotli, sizeof kPageBrotli - 1)},
      {"gzip, deflate", "gzip", std::string(kPageGzip, sizeof kPageGzip - 1)},
      {"", "", kPage},
  };
  for (const auto& c : cases) {
    auto request = get("/");
    request.set("Sec-Fetch-Site", "none");  // the window's own navigation
    if (*c.accept) request.set(http::field::accept_encoding, c.accept);
    Response response = Client(port_).send(request);
    EXPECT_EQ(response.result_int(), 200) << c.accept;
    EXPECT_EQ(response[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ(response[http::field::content_encoding], c.encoding) << c.accept;
    EXPECT_EQ(response.body(), c.body) << c.accept;
  }
}

TEST_F(BridgeServerTest, EventsReachEveryOpenStream) {
  start();
  std::string key = open_session();
  Client first(port_), second(port_);
  for (Client* client : {&first, &second}) {
    client->write(get("/api/events", key));
    EXPECT_EQ(client->read_stream_header(), 200);
  }
  // Emitted from a thread of its own, as the auto-optimizer's task does.
  std::thread([&] {
    events_.emit("auto-optimize-progress", {{"phase", "baseline"}, {"current", 0}});
  }).join();
  events_.emit("auto-optimize-error", "Auto Optimize is already running");
  for (Client* client : {&first, &second}) {
    EXPECT_EQ(client->read_event(),
              "event: auto-optimize-progress\ndata: {\"phase\":\"baseline\",\"current\":0}\n\n");
    EXPECT_EQ(client->read_event(),
              "event: auto-optimize-error\ndata: \"Auto Optimize is already running\"\n\n");
  }
}

TEST_F(BridgeServerTest, CommandsSentAtOnceRunOneAfterTheOther) {
  start();
  std::string key = open_session();
  auto call = [&](const char* cmd) {
    Client client(port_);
    return invoke(client, key, cmd);
  };
  auto first = std::async(std::launch::async, call, "scan_hardware");
  slow_.wait_until_started(1);
  auto second = std::async(std::launch::async, call, "run_benchmark");
  // The second command reaches the server before the first may end: queued behind it, or, were
  // commands to overlap, started beside it.
  EXPECT_TRUE(
      testing::wait_until([&] { return executor_.queued() == 1 || slow_.log().size() > 1; }));

  // A task command is not queued behind the running one.
  Client client(port_);
  EXPECT_EQ(invoke(client, key, "start_auto_optimize", {{"report", Json::object()}}),
            (Json{{"ok", nullptr}}));

  slow_.release();
  EXPECT_EQ(first.get(), (Json{{"ok", "scan_hardware"}}));
  EXPECT_EQ(second.get(), (Json{{"ok", "run_benchmark"}}));
  EXPECT_FALSE(slow_.overlapped());
  EXPECT_EQ(slow_.log(),
            (std::vector<std::string>{"scan_hardware started", "scan_hardware ended",
                                      "run_benchmark started", "run_benchmark ended"}));
}

TEST_F(BridgeServerTest, AnOwnedWindowsLaunchCodeExpires) {
  server_->own_window(0s, 0s);
  start();
  Response refused = Client(port_).send(post("/api/session", {{"launch", launch_code()}}));
  EXPECT_EQ(refused.result_int(), 401);
}

TEST_F(BridgeServerTest, ClosingTheOwnedWindowsLastStreamEndsTheServer) {
  server_->own_window(60s, 0s);
  start();
  std::string key = open_session();
  {
    Client stream(port_);
    stream.write(get("/api/events", key));
    ASSERT_EQ(stream.read_stream_header(), 200);
    stream.close();
  }
  ASSERT_EQ(finished_.wait_for(20s), std::future_status::ready);
}

}  // namespace
}  // namespace kelvra
