/*
 * Starts the Python double with its settings as arguments, then steers it with JSON operations and
 * reads what happened from its events. start comes first, since it learns the port from the
 * "listening" event. Bodies travel as hex inside the JSON, so they may hold arbitrary bytes.
 */
#include "harness/rptsrv_double.h"

namespace kx_test {

bool rptsrv_double::start(const options& o) {
  std::vector<std::string> args{"/usr/bin/python3", kx_test::source_path("tests/harness/rptsrv_double.py"), "--port",
                                std::to_string(o.port), "--banner", o.banner, "--proof", o.proof, "--keys",
                                o.keys.empty() ? own_keys_folder() : o.keys};
  for (const std::string& l : o.pre_lines) {
    args.push_back("--pre-line");
    args.push_back(l);
  }
  if (!spawn(args, o.uid)) return false;
  // With port 0 the number is known only once the double has bound its socket, so the event's port
  // is kept, not the option's.
  auto l = wait_event("listening", "", 10000);
  if (!l) return false;
  port_ = static_cast<uint16_t>((*l)["port"].get<int>());
  return true;
}

void rptsrv_double::reply(const std::string& cmd, bool pass, const std::string& body, int after_ms) {
  rule({{"op", "reply"}, {"cmd", cmd}, {"pass", pass}, {"body", to_hex(body)}, {"after_ms", after_ms}});
}

void rptsrv_double::answer(uint32_t seq, bool pass, const std::string& body) {
  // answer(7, true, "ok") sends "A7 pass 2", a line end and then "ok"; the length counts the
  // body's bytes.
  raw("A" + std::to_string(seq) + (pass ? " pass " : " fail ") + std::to_string(body.size()) + "\r\n" + body);
}

uint32_t rptsrv_double::request(const std::string& cmd, const std::string& body) {
  // Counted before sending, so that the "sent" event of an earlier request is not taken for this
  // one's.
  size_t from = event_count();
  send({{"op", "request"}, {"cmd", cmd}, {"body", to_hex(body)}});
  auto e = wait_event("sent", "", 5000, from);
  return e ? (*e)["seq"].get<uint32_t>() : 0;
}

std::string rptsrv_double::own_keys_folder() {
  std::string native;
  platform::native_path(platform::keys_folder(), native);
  return native;
}

}  // namespace kx_test
