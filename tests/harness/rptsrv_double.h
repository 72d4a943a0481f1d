// A reporting-service double for tests: runs tests/harness/rptsrv_double.py (the other end of the
// report link, written from the link's framing) and talks to it over its JSON control lines.
//
//   kx_test::rptsrv_double peer;
//   ASSERT_TRUE(peer.start());              // listens on a free 127.0.0.1 port: peer.port()
//   peer.reply("render.1", true, "zipbytes");   // how it answers a command (default: pass, empty;
//                                               // render.1: pass "REPORT"); no_reply: not until
//                                               // the test calls peer.answer(seq, ...)
//   auto r = peer.wait_event("request", "setdefcon.1");   // a request the service sent
//   uint32_t seq = peer.request("getgrp", "12");          // ask the service; then
//   auto a = peer.wait_answer(seq);                        // its answer ("pass", "body")
//
// Options: the banner, lines before it, the link key's proof (tests/harness/link_proof.py) and the account it runs as (a uid other than ours makes its
// listening socket someone else's). Process and events: tests/harness/json_peer.h. One double
// serves one connection at a time.
#pragma once

#include "harness/json_peer.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "harness/test_paths.h"

namespace kx_test {

class rptsrv_double : public json_peer {
 public:
  struct options {
    uint16_t port = 0;  // 0: any free one
    std::string banner = "200 Reporting Services Available";
    std::vector<std::string> pre_lines;
    int uid = -1;  // -1: ours
    // The keys folder whose link key it proves (empty: this process's keys folder); "none" skips
    // the proof, "wrong" proves a key of its own.
    std::string keys;
    std::string proof = "good";
  };

  bool start() { return start(options{}); }
  // Proving the link key of the installation whose keys folder is `keys`.
  bool start_for_keys(const std::string& keys) {
    options o;
    o.keys = keys;
    return start(o);
  }
  bool start(const options& o);

  uint16_t port() const { return port_; }

  // The answer to a command from now on, sent `after_ms` after the request came (0: at once).
  // Returns once the double holds the rule: a request sent afterwards gets it, whichever of its
  // inputs the double reads first.
  void reply(const std::string& cmd, bool pass, const std::string& body = "", int after_ms = 0);
  // Leaves a command unanswered.
  void no_reply(const std::string& cmd) { rule({{"op", "reply"}, {"cmd", cmd}, {"none", true}}); }
  void raw(const std::string& bytes) { send({{"op", "raw"}, {"data", to_hex(bytes)}}); }
  // Answers a request left unanswered (no_reply), when the test says so.
  void answer(uint32_t seq, bool pass, const std::string& body);
  void close_connection() { send({{"op", "close"}}); }
  // Sends a request to the service; its sequence number (0 when the double did not confirm it).
  uint32_t request(const std::string& cmd, const std::string& body = "");

 private:
  static std::string own_keys_folder();
  void rule(const nlohmann::json& op) { send_rule(op, op["cmd"].get<std::string>()); }

  uint16_t port_ = 0;
};

}  // namespace kx_test
