// The sending side of the report link that the configuration records use.
//
// The report link to the reporting service installs its sender at start-up; until then (and in
// processes without a reporting service) requests have nowhere to go and are dropped, which is what
// a request the link fails to deliver amounts to as well. Thread-safe.
// The link itself belongs to the service core, which installs the sender and the probe.
#pragma once

#include <cstdint>
#include <string>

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

// Why a render cannot be had, as a word the pages turn into words: "notrunning" (nothing answers on
// the link's port), "refused" (the reporting service refused the link, or did not prove the
// installation's link key), "nokey" (the link key cannot be read), "template" (the reporting service
// could not read the report's template), "nodata" (the reporting service has no link to read the
// report's data through), "lost" (the link ended during the render), "timeout" (no answer came in
// the time given), "failed" (the render failed).
// The link task keeps the word of its current condition while it is down ("notrunning" until it
// says otherwise).
void rpt_set_link_down_reason(const char* word);  // a literal: it is kept as a pointer
const char* rpt_link_down_reason();
// The words a failed render's answer may carry ("template", "nodata", "failed"): `word` when it is
// one of them, else "failed".
const char* rpt_render_failure_word(const char* word, uint32_t length);
// The reason in words of a render failure's word (any other word: the render failed).
const char* rpt_render_failure_text(const char* word);
// Writes "report <what> could not be rendered: <reason in words>" to the service log.
void rpt_log_render_failure(const char* what, const char* word);
// The outcome of one render of a delivery that runs again and again (a scheduled report's mail or
// file): a failure is logged as above when its reason differs from the delivery's last outcome, and
// a success after failures says "report <what> renders again". `word` null: success.
void rpt_note_render_outcome(const std::string& what, const char* word);
// The same for any outcome of a delivery that repeats, under `key`: `failure_line` (empty: it went)
// as a warning when its condition differs from the key's last one (outcome_changed), and
// `again_line` once after a failure.
void rpt_note_outcome(const std::string& key, const std::string& failure_line, const std::string& again_line);
