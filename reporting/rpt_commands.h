// The reporting service's command table on the report link: "getinfo.1", "setdefcon.1" and
// "cancel.1" answered at once, and nineteen commands queued as jobs for the job loop (of which only
// "render.1" and "db.roll.1" do work), plus the default connection the info pushes go to.
//
// Handlers run on the connection threads. The default connection is kept without a reference of its
// own under the default-connection lock, which is never held together with the job-queue lock.
#pragma once

#include <cstdint>

class rpt_bridge_session;

// Registers the 22 commands in table order on a (template) session; false when one was refused.
bool rpt_register_commands(rpt_bridge_session& session);

// The default connection with a reference for the caller, or null.
rpt_bridge_session* rpt_default_connection_acquire();
// Called when a session ends: when it is the default connection it is forgotten, "[t] Disconnected
// from Monitoring Services" is written and every queued job is dropped. Answers whether it was.
bool rpt_default_connection_ended(rpt_bridge_session* session);
