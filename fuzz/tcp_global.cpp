// The global TCP settings' read script output, and the TcpInitialRto read script's output.
#include "fuzz/check.h"
#include "tweaks/network_actions.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view output = fuzz::input_text(data, size);
  for (std::string_view property :
       {"AutoTuningLevelLocal", "Timestamps", "EcnCapability", "ReceiveSideScaling"}) {
    if (auto value = tcp_global_value(output, property)) {
      fuzz::check(value->find('\n') == std::string::npos, "a value ends at its line");
    }
  }
  for (std::string_view id :
       {"net_tcp_ecn_off", "net_tcp_autotun_normal", "net_tcp_timestamps_off", "net_tcp_rss_on"}) {
    (void)tcp_global_in_effect(id, output);
  }
  if (auto rto = parse_initial_rto_output(output)) {
    fuzz::check(*rto != 0, "an initial RTO of 0 reads as none");
  }
  return 0;
}
