// A request to the bridge as it arrives on the socket: parsed by Beast as the server parses it,
// judged on its header, then its body read as a session exchange or a command call. The text
// "@key" in the input stands for this run's session key, which no input could guess.
#include "app/bridge_request.h"
#include "fuzz/command_harness.h"

using namespace kelvra;
using namespace kelvra::bridge;

namespace {

constexpr uint16_t kPort = 8123;
const EmbeddedAsset kAssets[] = {{"/index.html", "br", "gz", 4}, {"/assets/app.js", "br", "gz", 2}};

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Feeds bytes to the parser until it wants more than there is or `done` says stop.
template <typename Done>
bool put_until(http::request_parser<http::string_body>& parser, std::string_view& bytes,
               Done done) {
  while (!done()) {
    boost::beast::error_code ec;
    size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    bytes.remove_prefix(used);
    if (ec || used == 0) return done();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(fuzz::input_text(data, size));
  BridgeSessions sessions;
  std::string key;
  if (raw.find("@key") != std::string::npos) {
    key = *sessions.exchange(sessions.launch_code());
    raw = replace_all(std::move(raw), "@key", key);
  }

  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  std::string_view bytes = raw;
  if (!put_until(parser, bytes, [&] { return parser.is_header_done(); })) return 0;

  const Request& request = parser.get();
  auto length = parser.content_length();
  HeaderVerdict verdict =
      judge_header(request, length ? std::optional<uint64_t>(*length) : std::nullopt,
                   {kPort, sessions, kAssets});

  // Whatever else a request carries, only this server's own pages get past the first checks.
  std::string_view host = header_value(request, http::field::host);
  bool refused =
      verdict.action == HeaderVerdict::Action::Refuse && verdict.status == http::status::forbidden;
  if (!refused) {
    fuzz::check(host == "127.0.0.1:8123" || host == "localhost:8123",
                "a passed request's Host is this server");
    if (request.method() == http::verb::post) {
      std::string_view origin = header_value(request, http::field::origin);
      fuzz::check(origin == "http://127.0.0.1:8123" || origin == "http://localhost:8123",
                  "a passed POST comes from this server's page");
    }
  }
  bool reaches_api =
      verdict.action == HeaderVerdict::Action::OpenEventStream ||
      (verdict.action == HeaderVerdict::Action::ReadBody && verdict.route == Route::Invoke);
  if (reaches_api) {
    fuzz::check(!key.empty() && header_value(request, http::field::authorization).find(key) !=
                                    std::string_view::npos,
                "commands and events need the session key");
  }
  if (verdict.action == HeaderVerdict::Action::ServePage) {
    (void)choose_encoding(header_value(request, http::field::accept_encoding));
    if (verdict.asset) (void)content_type_for(verdict.asset->path);
  }
  if (verdict.action != HeaderVerdict::Action::ReadBody) return 0;

  if (!put_until(parser, bytes, [&] { return parser.is_done(); })) return 0;
  std::string_view body = request.body();
  if (verdict.route == Route::Session) {
    if (auto code = launch_code_of(body)) (void)sessions.exchange(*code);
    return 0;
  }
  if (auto call = invoke_call_of(body)) {
    fuzz::check(call->args.is_object(), "a command's arguments are an object");
    (void)fuzz::reply_text(fuzz::argument_router().invoke(call->name, call->args));
  }
  return 0;
}
