#include <gtest/gtest.h>

#include "app/assets.h"
#include "app/bridge_security.h"
#include "app/bridge_session.h"
#include "app/window_options.h"

namespace kelvra {
namespace {

TEST(BridgeRulesTest, HostOriginAndFetchSiteAcceptOnlyThisServer) {
  struct Case {
    const char* host;
    bool allowed;
  };
  for (const Case& c : {Case{"127.0.0.1:8123", true}, Case{"localhost:8123", true},
                        Case{"127.0.0.1:8124", false}, Case{"127.0.0.1", false},
                        Case{"attacker.example:8123", false}, Case{"LOCALHOST:8123", false},
                        Case{"127.0.0.1:8123.attacker.example", false}, Case{"", false}}) {
    EXPECT_EQ(host_allowed(c.host, 8123), c.allowed) << c.host;
  }
  for (const Case& c : {Case{"http://127.0.0.1:8123", true}, Case{"http://localhost:8123", true},
                        Case{"https://127.0.0.1:8123", false}, Case{"null", false},
                        Case{"http://127.0.0.1:8123/", false}, Case{"", false}}) {
    EXPECT_EQ(origin_allowed(c.host, 8123), c.allowed) << c.host;
  }
  EXPECT_TRUE(fetch_site_allowed(std::nullopt, false));
  EXPECT_TRUE(fetch_site_allowed("same-origin", false));
  EXPECT_FALSE(fetch_site_allowed("none", false));
  EXPECT_TRUE(fetch_site_allowed("none", true));
  EXPECT_FALSE(fetch_site_allowed("same-site", true));
  EXPECT_FALSE(fetch_site_allowed("cross-site", true));
}

TEST(BridgeRulesTest, ContentTypeAndBearerParsing) {
  EXPECT_TRUE(is_json_content_type("application/json"));
  EXPECT_TRUE(is_json_content_type("Application/JSON; charset=utf-8"));
  EXPECT_FALSE(is_json_content_type("text/plain"));
  EXPECT_FALSE(is_json_content_type("application/jsonp"));
  EXPECT_FALSE(is_json_content_type(""));
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  EXPECT_EQ(bearer_token("bearer abc"), "abc");
  EXPECT_EQ(bearer_token("Basic abc"), std::nullopt);
  EXPECT_EQ(bearer_token("Bearer "), std::nullopt);
}

TEST(BridgeRulesTest, SecretsAreFreshAndComparedWhole) {
  std::string a = new_bridge_secret();
  std::string b = new_bridge_secret();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(secrets_equal(a, a));
  std::string last_differs = a;
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  EXPECT_FALSE(secrets_equal(a, last_differs));
  EXPECT_FALSE(secrets_equal(a, a.substr(0, 63)));
}

TEST(BridgeRulesTest, LaunchCodeWorksOnceAndOnlyWithinItsLife) {
  using namespace std::chrono_literals;
  auto start = BridgeSessions::Clock::now();

  BridgeSessions unlimited;
  EXPECT_FALSE(unlimited.authorized(""));
  EXPECT_EQ(unlimited.exchange("wrong", start + 1h), std::nullopt);
  auto key = unlimited.exchange(unlimited.launch_code(), start + 1h);
  ASSERT_TRUE(key);
  EXPECT_NE(*key, unlimited.launch_code());
  EXPECT_TRUE(unlimited.authorized(*key));
  EXPECT_FALSE(unlimited.authorized(unlimited.launch_code()));
  EXPECT_EQ(unlimited.exchange(unlimited.launch_code(), start + 1h), std::nullopt);

  BridgeSessions limited;
  limited.expire_launch_code_after(60s, start);
  EXPECT_EQ(limited.exchange(limited.launch_code(), start + 60s), std::nullopt);
  EXPECT_TRUE(limited.exchange(limited.launch_code(), start + 59s));
}

TEST(BridgeRulesTest, RepeatedFailuresAreSpacedOut) {
  BridgeSessions sessions;
  auto now = BridgeSessions::Clock::now();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sessions.failure_delay(now).count(), 0) << i;
  auto first = sessions.failure_delay(now);
  auto second = sessions.failure_delay(now);
  EXPECT_GT(first.count(), 0);
  EXPECT_GT(second, first);
}

TEST(BridgeRulesTest, EncodingFollowsAcceptEncoding) {
  struct Case {
    const char* accept;
    AssetEncoding encoding;
  };
  const Case cases[] = {
      {"gzip, deflate, br, zstd", AssetEncoding::Brotli},
      {"gzip, deflate", AssetEncoding::Gzip},
      {"br;q=0, gzip", AssetEncoding::Gzip},
      {"br;q=0.0, gzip;q=0", AssetEncoding::Identity},
      {"*", AssetEncoding::Brotli},
      {"*, br;q=0", AssetEncoding::Gzip},
      {"identity", AssetEncoding::Identity},
      {"", AssetEncoding::Identity},
      {"BR", AssetEncoding::Brotli},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_encoding(c.accept), c.encoding) << c.accept;
}

TEST(BridgeRulesTest, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/index-1.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/styles-1.css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/kelvra.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/unknown.bin"), "application/octet-stream");
}

TEST(BridgeRulesTest, RelaunchOnlyWhenUnelevatedAndNotRetriedBefore) {
  struct Case {
    bool elevated;
    std::optional<std::string> retry;
    bool relaunch;
  };
  const Case cases[] = {
      {false, std::nullopt, true}, {false, "", false},          {false, "1", false},
      {false, "no", false},        {true, std::nullopt, false}, {true, "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(should_relaunch_elevated(c.elevated, c.retry), c.relaunch)
        << c.elevated << " " << c.retry.value_or("(unset)");
  }
}

TEST(BridgeRulesTest, PortVariable) {
  std::string error;
  EXPECT_EQ(bridge_port_from(std::nullopt, error), std::nullopt);
  EXPECT_EQ(bridge_port_from("", error), std::nullopt);
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(bridge_port_from("8123", error), 8123);
  for (std::string bad : {"0", "65536", "80a", "-1", " 80"}) {
    error.clear();
    EXPECT_EQ(bridge_port_from(bad, error), std::nullopt) << bad;
    EXPECT_EQ(error, "KELVRA_PORT must be a port number from 1 to 65535") << bad;
  }
}

}  // namespace
}  // namespace kelvra
