// Router dispatch and document printing.
#include <benchmark/benchmark.h>

#include "app/router.h"
#include "core/json.h"

namespace kelvra {
namespace {

void BM_RouterDispatch(benchmark::State& state) {
  EventBus events;
  CommandRouter router(events);
  router.bind("toggle_tweak_cmd", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    return Json{
        {"enabled", args.flag("enable")}, {"verified", true}, {"message", args.text("tweakId")}};
  });
  const Json args = {{"tweakId", "net_tcp_ecn_off"}, {"enable", true}, {"report", {{"cpu", "x"}}}};
  for (auto _ : state) {
    std::string reply = router.invoke("toggle_tweak_cmd", args).to_json().dump();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_RouterDispatch);

void BM_PrettyDocument(benchmark::State& state) {
  Json history = Json::array();
  for (int i = 0; i < 100; ++i) {
    history.push_back({{"id", "0b7f7a52-3c1e-4e5d-9c1a-2f6d1e8b9a10"},
                       {"recordedAt", "2026-12-13T14:03:07.250+00:00"},
                       {"score", i},
                       {"avgFps", json_f32(282.6f)},
                       {"p1Fps", json_f32(190.25f)},
                       {"tweaks", {"net_tcp_ecn_off", "timer_resolution"}}});
  }
  for (auto _ : state) {
    std::string text = pretty_json(history);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_PrettyDocument);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
