// A command call as the page sends it: the first byte picks the command of the table, the rest is
// its arguments' JSON text.
#include "fuzz/command_harness.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& table = command_table();
  const CommandSpec& spec = table[data[0] % table.size()];
  Json args = Json::parse(fuzz::input_text(data + 1, size - 1), nullptr, false);
  if (args.is_discarded()) return 0;
  (void)fuzz::reply_text(fuzz::argument_router().invoke(spec.name, args));
  return 0;
}
