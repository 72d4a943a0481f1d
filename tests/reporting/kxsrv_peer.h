// The monitoring service's end of the report link for tests of the reporting service: runs
// tests/reporting/kxsrv_peer.py (written from the link's framing) and talks to it over its JSON
// control lines (process and events: tests/harness/json_peer.h).
//
//   kx_test::kxsrv_peer peer;
//   ASSERT_TRUE(peer.start(port));            // connected, banner read: peer.banner()
//   uint32_t seq = peer.request("getinfo.1");  // its answer: peer.wait_answer(seq)
//   peer.reply("flush", true);                 // how requests of the service are answered (held
//                                              // once it returns)
//   auto r = peer.wait_event("request", "cinfo.1");
//   peer.props({{"4294967313", {{"typeid", "200"}, {"name", "C:"}}}});  // "getprops" from a table
//   ASSERT_TRUE(peer.start_render_link(port));  // connected, render requests answered, default
#pragma once

#include "harness/json_peer.h"
#include "platform/machine_keys.h"
#include "platform/paths.h"
#include "harness/test_paths.h"

namespace kx_test {

class kxsrv_peer : public json_peer {
 public:
  // Starts the script (as `uid` when not -1) and connects to `port`; true once the banner came.
  // It proves the link key of this process's keys folder (rptsrv installations get a copy).
  bool start(uint16_t port, int uid = -1, int ms = 10000) {
    std::string keys;
    platform::native_path(platform::keys_folder(), keys);
    if (!spawn({"/usr/bin/python3", kx_test::source_path("tests/reporting/kxsrv_peer.py"), "--keys", keys}, uid)) return false;
    if (!wait_event("ready", "", 10000)) return false;
    return connect(port, ms);
  }
  // A new connection (the old one closed first), tried again while nobody listens yet; true once
  // the banner came, false when the time is up or the service closed the connection first.
  // `proof`: "good", "none" (no proof of the link key) or "wrong" (a key of its own).
  bool connect(uint16_t port, int ms = 10000, const std::string& proof = "good") {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const size_t from = event_count();
      send({{"op", "connect"}, {"port", port}, {"proof", proof}});
      for (;;) {
        for (size_t i = from; i < event_count(); ++i) {
          const nlohmann::json e = events()[i];
          const std::string ev = e.value("ev", "");
          if (ev == "banner") {
            banner_ = e["text"].get<std::string>();
            return true;
          }
          if (ev == "closed" && i > from) return false;
          if (ev == "refused") goto again;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    again:
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const std::string& banner() const { return banner_; }

  // The start of every render test: connected to `port`, "flush" and "getgrp" answered pass with
  // an empty body, "getprops" with `props`, and this connection the service's default one.
  bool start_render_link(uint16_t port, const std::string& props = "<r/>") {
    if (!start(port)) return false;
    reply("flush", true);
    reply("getgrp", true, "");
    reply("getprops", true, props);
    return bool(wait_answer(request("setdefcon.1")));
  }

  // "getprops" answered from a table: object id (decimal) -> property path -> value.
  void props(const nlohmann::json& objects) { send_rule({{"op", "props"}, {"objects", objects}}, "getprops"); }
  // "getgrp" answered from a table: group id (decimal) -> {"m": [...], "d": [...], "e": [...]}.
  void layouts(const nlohmann::json& groups) { send_rule({{"op", "layouts"}, {"groups", groups}}, "getgrp"); }
  // "gethtml.1" answered as the monitoring service does, with these parts (`html_length` < 0: the
  // HTML's own length); `none`: never answered.
  void gethtml(const std::string& html, const std::string& css, int64_t html_length = -1, bool none = false,
               int after_ms = 0) {
    nlohmann::json op = {{"op", "gethtml"}, {"html", to_hex(html)}, {"css", to_hex(css)}, {"after_ms", after_ms}};
    if (html_length >= 0) op["html_length"] = html_length;
    if (none) op["none"] = true;
    send_rule(op, "gethtml.1");
  }

  void reply(const std::string& cmd, bool pass, const std::string& body = "", int after_ms = 0) {
    send_rule({{"op", "reply"}, {"cmd", cmd}, {"pass", pass}, {"body", to_hex(body)}, {"after_ms", after_ms}}, cmd);
  }
  void no_reply(const std::string& cmd) { send_rule({{"op", "reply"}, {"cmd", cmd}, {"none", true}}, cmd); }
  void raw(const std::string& bytes) { send({{"op", "raw"}, {"data", to_hex(bytes)}}); }
  void close_connection() { send({{"op", "close"}}); }
  // Sends a request; its sequence number (0 when not connected or not confirmed).
  uint32_t request(const std::string& cmd, const std::string& body = "") {
    const size_t from = event_count();
    send({{"op", "request"}, {"cmd", cmd}, {"body", to_hex(body)}});
    auto e = wait_event("sent", "", 5000, from);
    return e ? (*e)["seq"].get<uint32_t>() : 0;
  }
  // How many requests of that command the service sent so far.
  size_t request_count(const std::string& cmd) { return request_bodies(cmd).size(); }

 private:
  std::string banner_;
};

}  // namespace kx_test
