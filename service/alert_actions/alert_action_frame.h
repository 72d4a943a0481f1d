// The calling frame every alert action routine follows (`alert_action_routine`, config/alert_obj.h).
//
// A routine gets the action tree (one child "nv": the action's settings), the alert content
// ("text", "subject", "recover", "info", "monitorid", "test", "eventtype", ...) and the result tree,
// which it empties first and leaves holding "msg" = "sent", or "errorcode" (decimal) and
// "errortext". The caller owns all three. Routines keep no state between calls, never throw and
// revert any impersonation before they return; several run at once on the alerting threads.
#pragma once

#include <cstdint>
#include <string>

#include "base/xml.h"

// The action's settings: the "nv" child of the action tree, or null.
const xml_obj* alert_settings(const xml_obj* action);

// Empties the result tree for a new answer.
void alert_result_begin(xml_obj* result);
void alert_result_sent(xml_obj* result);
// "errorcode" and "errortext"; the result text of the code (config/result_text.h) when `text` is null.
void alert_result_error(xml_obj* result, int32_t code, const char* text = nullptr);
void alert_result_error(xml_obj* result, int32_t code, const std::string& text);

// The credential subtree to log on with, or null: the settings' own "cred" when its "alerting" value
// is a decimal id (an optional leading minus; a lone minus passes too), else the "nv/cred" of the
// monitor named by the content's "monitorid", copied under the configuration read lock.
xml_ptr alert_action_credential(const xml_obj* settings, const xml_obj* content);

class credential_logon;
// The credential step of the network message, event log and text log: the action's credential
// (alert_action_credential) chosen for alerting and loaded; when it may be used for Windows logons,
// the network logon is made. False with the code when a chosen credential cannot be loaded or
// logged on (nothing then runs as the service's account instead); `win_error` keeps a Windows
// error the logon reported (0 when none).
bool alert_action_logon(const xml_obj* settings, const xml_obj* content, credential_logon& logon, int32_t& code,
                        uint32_t& win_error);
// The same step answering its failure in `result`: the code with the system text of the Windows
// error when the logon reported one, else the code's result text.
bool alert_action_logon(const xml_obj* settings, const xml_obj* content, credential_logon& logon, xml_obj* result);

// "dir", a backslash and "file"; every "/" becomes "\" and every run of backslashes after the first
// character becomes one (a leading "\\" of a network path stays).
std::string alert_action_path(const char* dir, const char* file);
