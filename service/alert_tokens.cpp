/*
 * Expands alert texts in one pass from left to right. At each position expand_alert_tokens tries
 * the generated content, then the bracket tokens, then the named parts of the token template, and
 * otherwise copies the byte. Expanded output goes straight to `out` and is not scanned again by
 * this loop. alert_now_provider serves the date expressions in the template's bodies and shares
 * alert_clock_now with %now[...]%, so an installed clock governs both.
 */
#include "service/alert_tokens.h"

#include "base/local_time.h"
#include "base/timezone.h"
#include "config/collection.h"
#include "config/config_obj.h"
#include "config/monitor_obj.h"
#include "config/secret_names.h"
#include "service/alert_selection.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/ubb_markup.h"

#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

namespace {

// Longest prefix plus argument of a bracket token.
constexpr size_t max_bracket = 491;

// Seven kinds of value for eight prefixes would be one too many: "alert" and "action" spellings
// share a kind, so both read the action record.
enum class bracket_kind { now, monitor, monitortag, devicetag, alert, alerttag };

struct bracket_token {
  const char* prefix;
  bracket_kind kind;
  const char* stops;  // besides the zero
};

// A space ends a property key but not a tag name, so "%monitortag[my tag]%" is a token and
// "%monitor[my key]%" stays plain text.
constexpr const char* property_stops = "\t\r\n %]";
constexpr const char* tag_stops = "\t\r\n%]";
const bracket_token brackets[] = {
    {"%now[", bracket_kind::now, "\r\n%]"},
    {"%monitor[", bracket_kind::monitor, property_stops},
    {"%monitortag[", bracket_kind::monitortag, tag_stops},
    {"%devicetag[", bracket_kind::devicetag, tag_stops},
    {"%alert[", bracket_kind::alert, property_stops},
    {"%action[", bracket_kind::alert, property_stops},
    {"%alerttag[", bracket_kind::alerttag, tag_stops},
    {"%actiontag[", bracket_kind::alerttag, tag_stops},
};

void write_tag(config_obj* record, const std::string& name, MemQ& out) {
  sz_ptr value;
  if (!record || !record->get_tag_value(name.c_str(), value) || !value) return;
  // Tag values are bulletin-board markup; the converter escapes their text and refuses script links.
  ubb_to_html(value.get(), out);
}

void write_bracket(bracket_kind kind, const std::string& arg, config_obj* monitor, config_obj* action,
                   MemQ& out) {
  switch (kind) {
    case bracket_kind::now: {
      tz_calendar cal;
      if (local_calendar(cal)) tz_format(cal, alert_clock_now(), arg, out);
      return;
    }
    // The plain path: record classes answer only their own prefixed keys. An alert goes to people
    // who may not change the records, so it carries none of their secrets.
    case bracket_kind::monitor:
      // The key is taken below "nv/": "ui/name" reads "nv/ui/name". For a secret key the token is
      // still consumed, but writes nothing.
      if (monitor && !config_is_secret_path(arg)) monitor->base_write_property(("nv/" + arg).c_str(), out);
      return;
    case bracket_kind::alert:
      if (action && !config_is_secret_path(arg)) action->base_write_property(("nv/" + arg).c_str(), out);
      return;
    case bracket_kind::monitortag:
      write_tag(monitor, arg, out);
      return;
    case bracket_kind::alerttag:
      write_tag(action, arg, out);
      return;
    case bracket_kind::devicetag: {
      auto* m = dynamic_cast<kx6_monitor_obj*>(monitor);
      if (!m) return;
      // The device is the container that the monitor's parentid names; when none is found,
      // write_tag gets null and writes nothing.
      config_ref device = cfg_containers().find(m->parentid);
      write_tag(device.get(), arg, out);
      return;
    }
  }
}

// Tries the bracket tokens at `p` (a "%"); answers the characters consumed, 0 when none is taken.
size_t take_bracket(const char* p, config_obj* monitor, config_obj* action, MemQ& out) {
  for (const bracket_token& t : brackets) {
    const size_t n = std::strlen(t.prefix);
    if (strncasecmp(p, t.prefix, n) != 0) continue;
    const char* arg = p + n;
    const size_t len = std::strcspn(arg, t.stops);
    // strcspn stops at the terminating zero at the latest, and the second character is read only
    // after a "]", so the test stays inside the text.
    if (arg[len] != ']' || arg[len + 1] != '%') continue;
    if (n + len > max_bracket) continue;
    write_bracket(t.kind, std::string(arg, len), monitor, action, out);
    // The 2 counts the closing "]%": "%monitor[ui/name]%" has a prefix of 9 and an argument of 7,
    // so 18 characters are consumed.
    return n + len + 2;
  }
  return 0;
}

void render_entry(const tpl_template_part& part, tpl_context& context, MemQ& out) {
  // The first pass expands the "$" tokens into a scratch text, the second the "%" tokens of that
  // result, so a "$" token can supply part of a "%" token.
  if (part.dblparse) {
    MemQ scratch;
    tpl_expand_text_ex(context, part.text, part.length, scratch, 1, '$');
    const std::string first = scratch.to_string();
    tpl_expand_text_ex(context, first.data(), first.size(), out, 1, '%');
  } else {
    tpl_expand_text_ex(context, part.text, part.length, out, 1, '%');
  }
}

// The recipients of a mail action (the values of "nv/sendmail" but its "@" ones), separated by
// commas: what the token template's %emailto% reads as the variable "alert.emailto".
std::string mail_recipients(const config_obj* action) {
  const xml_obj* tree = action ? action->tree() : nullptr;
  const xml_obj* list = tree ? xml_find_path(tree, "nv/sendmail", nullptr, nullptr, false) : nullptr;
  std::string out;
  for (const xml_item* it = list ? list->first : nullptr; it; it = it->next) {
    // Child elements, "@" names and empty values are left out before the separator is written, so
    // no stray comma appears.
    if (it->is_element() || it->name[0] == '@' || !it->text[0]) continue;
    if (!out.empty()) out += ", ";
    out += it->text;
  }
  return out;
}

}  // namespace

bool alert_now_provider(char* expression, void*, MemQ& out, tpl_context&, int32_t) {
  static constexpr std::string_view prefix = ".now.";
  // False leaves the expression to other providers. Past this point the answer is true even when
  // the calendar is missing and nothing is written.
  if (strncasecmp(expression, prefix.data(), prefix.size()) != 0) return false;
  const char* pattern = expression + prefix.size();
  tz_calendar cal;
  if (!local_calendar(cal)) return true;
  if (strcasecmp(pattern, "week") == 0) {
    tz_date d;
    if (!tz_break_down(cal, alert_clock_now(), d)) return true;
    // Works back to the weekday of January 1; the extra + 7 is needed because a C++ remainder can
    // be negative. Weekday 0 on day_of_year 13 gives 0 - 6 = -6, so 1 (Monday), and the week is
    // (13 + 1) / 7 + 1 = 3.
    const int jan1 = ((d.weekday - d.day_of_year % 7) % 7 + 7) % 7;
    out.append(std::to_string((d.day_of_year + jan1) / 7 + 1));
    return true;
  }
  tz_format(cal, alert_clock_now(), pattern, out);
  return true;
}

bool expand_alert_tokens(const char* text, MemQ& out, tpl_context& context, const char* generated,
                         config_obj* monitor, config_obj* action) {
  // The marker part leads to its template file, whose parts are the named tokens; the reference
  // stays in scope while the loop uses them.
  const tpl_part_ref marker = tpl_find_part("tokens.%%");
  if (!marker) return false;
  const std::vector<tpl_template_part>& entries = marker->owner->parts();
  if (!text) return true;
  static constexpr std::string_view generated_token = "%generatedcontent%";
  // Values no provider answers, for the token bodies of this expansion only.
  const bool recipients = action && context.set_var("alert.emailto", mail_recipients(action));
  const char* p = text;
  while (*p) {
    // Tested first, so the inserted content wins over a template part of the same name. With no
    // generated content the text falls through to the tests below.
    if (generated && strncasecmp(p, generated_token.data(), generated_token.size()) == 0) {
      out.append_str(generated);
      p += generated_token.size();
      continue;
    }
    if (*p == '%') {
      if (const size_t used = take_bracket(p, monitor, action, out)) {
        p += used;
        continue;
      }
      const tpl_template_part* hit = nullptr;
      // Named tokens are matched with case, unlike the bracket ones, and the first match in
      // template order wins; a name that begins another must therefore come after it.
      for (const tpl_template_part& e : entries)
        if (e.name_length && e.name[0] == '%' && std::strncmp(p, e.name, e.name_length) == 0) {
          hit = &e;
          break;
        }
      if (hit) {
        render_entry(*hit, context, out);
        p += hit->name_length;
        continue;
      }
    }
    // An unmatched "%" is ordinary text, so "100% full" comes out unchanged.
    out.append_byte(static_cast<uint8_t>(*p));
    ++p;
  }
  // Taken out again so that the recipients do not stay behind in the caller's context.
  if (recipients) context.remove_var("alert.emailto");
  return true;
}
