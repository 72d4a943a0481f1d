// The monitoring service's side of the report link: the periodic task that connects to the reporting
// service on 127.0.0.1 (`rpt_link_thread`), the commands it serves on that connection and the
// requests it sends (render, cancel, defaults, roll).
//
// The link task runs the endpoint's loop (clients/rpt_bridge_session.h) for as long as the connection
// lasts; while it runs the connected endpoint is published under the link lock, and every sender takes
// a reference under that lock. Before the banner the listening end is checked: its socket must belong
// to this process's account or to root (the owner uid in /proc/net/tcp), else any local program on the
// port could read properties and feed report archives; a refused peer is logged and closed.
//
// Commands served: "getgrp" (group layout), "getprops" (property columns, compiled through a hook),
// "flush" (statistics flush), "cinfo.1" (report-service info, no answer), "gethtml.1" (system status
// through a hook). Parts of other subsystems that are not here yet are reached through
// `rpt_link_hooks`; an empty hook gives what the command gives without it (no columns, a fail).
//
// Threads: the link task's thread runs the loop and every handler; requests may come from any thread.
// Handlers take the configuration lock (read for reading, write for changing records); the link lock
// is never held while the configuration lock is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/memq.h"
#include "base/xml.h"
#include "platform/event.h"

class rpt_bridge_session;
class config_obj;
class kx6_user_obj;

struct rpt_link_hooks {
  // Compiles a column expression; the evaluator answers the column's text for a record (its property
  // prefix ".grp." or ".mon."), false when the record has no value. Null, or a null answer: the column
  // does not compile.
  // `reader` is the account the report is rendered for (null: the service's own view).
  using column_eval =
      std::function<bool(config_obj* record, const char* prefix, const kx6_user_obj* reader, std::string& out)>;
  column_eval (*compile_column)(const char* expression) = nullptr;
  // Renders the system status part into its two texts; false when it cannot.
  bool (*system_part_html)(std::string& a, std::string& b) = nullptr;
};
rpt_link_hooks& rpt_link_hooks_table();

// The task body of "bridge": `user` is the stop event of the loop (the service's shutdown request;
// may be null). Returns when the connection ends or could not be made.
void rpt_link_thread(void* user);
// The port the task connects to (report_link_port() of the start-up unless set here; tests).
void rpt_link_set_port(uint16_t port);
uint16_t rpt_link_port();

// The published endpoint with a reference for the caller, or null when not connected.
rpt_bridge_session* rpt_link_acquire();
bool rpt_link_is_connected();

// Sends a command whose answer nobody waits for; false when not connected.
bool rpt_send_nowait(const char* command, MemQ* body);
// Every render names its reader: the account whose view governs what the report shows (a web
// render's signed-in account, a publisher's, a scheduled report's author); 0 for the service's own
// view (an alert's mail). The reporting service asks for the report's names as that account reads
// them ("getprops" value "u"), ids where it may not view the record.
// "render.1" for a web session's render; the answer lands in the session (see the report sink).
bool rpt_send_render(int64_t session_id, int64_t render_id, uint8_t option, const xml_obj* template_tree,
                     int64_t reader, int64_t* sequence_out);
// "render.1" for an e-mail, waiting up to `wait_seconds`. False at once (failure clear, output
// untouched) without a link; on a failed, late or lost answer false with failure set and the output
// emptied; true with the answer body in `output`. `reason` (when given) gets the word of a failure
// (config/report_link.h: the link's down reason without a link, else "template", "nodata",
// "failed", "lost" or "timeout") and null on success.
bool rpt_render_for_mail(const xml_obj* template_tree, int64_t reader, MemQ& output, uint32_t wait_seconds,
                         bool& failure, const char** reason = nullptr);
// "render.1" into a file (waits up to 1800 s), as rpt_render_for_mail.
bool rpt_render_to_file(int64_t id, const char* target_path, const xml_obj* template_tree, int64_t reader,
                        MemQ& output, bool& failure, const char** reason = nullptr);

// The render request bodies: mode word, id, the two lines, the template under "template" with its
// reader as "@reader" (none for 0; one the template carried is dropped).
void rpt_render_body_web(MemQ& out, int64_t session_id, int64_t render_id, uint8_t option, const xml_obj* tpl,
                         int64_t reader = 0);
void rpt_render_body_mail(MemQ& out, const xml_obj* tpl, int64_t reader = 0);
void rpt_render_body_file(MemQ& out, int64_t id, const char* target_path, const xml_obj* tpl, int64_t reader = 0);

// Completes the tree's unit choices ("units/bandwidth/metric", "units/temp/metric") from the server
// settings; reads them under the configuration read lock unless `lock_held`.
void rpt_add_unit_settings(xml_obj* report_tree, bool lock_held);

// Registers the five command handlers on an endpoint (the link task does it on each connection).
void rpt_link_register_handlers(rpt_bridge_session& session);
// Installs the senders of config/report_link.h (cancel, session probe) and the column compiler of
// "getprops" (the query language of the status lists).
void rpt_link_install();
// Whether the socket of 127.0.0.1:`port` that accepted our connection from `local_port` (or, when
// not found, the listener on the port) belongs to `uid` or root.
bool rpt_link_peer_trusted(uint16_t port, uint16_t local_port, uint32_t uid);
// Drops a reference taken by rpt_link_acquire (null allowed).
void rpt_link_release(rpt_bridge_session* session);
