// The tokens of alert texts: %now[pattern]%, %monitor[key]%, %monitortag[name]%, %devicetag[name]%,
// %alert[key]% / %action[key]%, %alerttag[name]% / %actiontag[name]%, %generatedcontent%, and the
// named tokens of the token template (the parts of the template file registered as "tokens.",
// which must hold the part "%%").
//
// While the bodies run, the variable "alert.emailto" holds the action's mail recipients, separated by
// commas. Runs on the caller's thread; the records are read under the configuration read lock the caller
// holds. The bodies of named tokens are evaluated in the caller's template context.
#pragma once

#include "base/memq.h"

class config_obj;
class tpl_context;

// Appends the expanded text to `out`. False, with nothing written, when the token template is not
// loaded. `generated`, `monitor` and `action` may be null; their tokens then write nothing (or, for
// %generatedcontent%, are not tokens).
bool expand_alert_tokens(const char* text, MemQ& out, tpl_context& context, const char* generated,
                         config_obj* monitor, config_obj* action);

// The date values the token template's bodies use: ".now.week" (week of the year, weeks starting
// on Sunday, week 1 holding January 1) and ".now.<pattern>" (the local time of alert_clock_now
// formatted with a date pattern such as "yyyy", "MMM" or "ddd"). User data: none.
bool alert_now_provider(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);
