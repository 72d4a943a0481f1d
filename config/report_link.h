// The sending side of the report link that the configuration records use.
//
// The report link to the reporting service installs its sender at start-up; until then (and in
// processes without a reporting service) requests have nowhere to go and are dropped, which is what
// a request the link fails to deliver amounts to as well. Thread-safe.
// The link itself belongs to the service core, which installs the sender and the probe.
#pragma once

#include <cstdint>

// Sends "cancel.1" for the request id without waiting for an answer; 1 in every case.
int rpt_send_cancel(int64_t request_id);

// The report link's sender of one command and its body; null removes it.
using rpt_command_sender = void (*)(const char* command, const void* body, uint32_t length);
void rpt_set_command_sender(rpt_command_sender sender);

// Whether the report link session exists at this moment. The link installs the probe that answers
// it (reading its session under its own lock); without a probe the link counts as down.
using rpt_session_probe = bool (*)();
void rpt_set_session_probe(rpt_session_probe probe);
bool rpt_link_connected();
