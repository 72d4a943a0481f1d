/*
 * Writes a monitor's journal into the page's item script as one assignment holding the journal's
 * start, its state changes and its alerts. Everything is appended in reading order to ctx.items,
 * so the literal pieces and the commas between them must together form a valid object.
 */
#include "web/pages/dashboard/dashboard_history_item.h"

#include <string>

#include "base/memq.h"
#include "base/timezone.h"
#include "config/monitor_obj.h"
#include "config/type_ids.h"
#include "web/pages/dashboard/dashboard_item_support.h"
#include "web/pages/dashboard/dashboard_items.h"

namespace {

// The zone is looked up once per render and reused for each event. Without a zone, or when
// formatting gives an empty text, the time is written as its plain number, 1700000000 as
// "1700000000".
struct clock_text {
  tz_calendar cal;
  bool zoned = false;
  clock_text() {
    int zone = -1;
    zoned = tz_detect_local(zone) && tz_select(cal, zone);
  }
  std::string operator()(uint32_t t) const {
    std::string s = zoned ? tz_format_string(cal, t, "yyyy-MM-dd HH:mm:ss") : std::string();
    return s.empty() ? std::to_string(t) : s;
  }
};

// The key goes out raw, with its own punctuation; only the text is quoted.
void field(MemQ& out, const char* key, const std::string& text) {
  out.append_str(key);
  dashboard_item_quoted(out, text);
}

}  // namespace

void monitor_history(dashboard_render_context& ctx, const xml_obj* cell) {
  const char* id = dashboard_item_subid(cell);
  auto* m = ctx.target && config_is_monitor_type(ctx.target->type_id()) ? dynamic_cast<kx6_monitor_obj*>(ctx.target)
                                                                         : nullptr;
  // Returning before dashboard_item_begin leaves the output untouched.
  if (!id || !m) return;
  const clock_text when;
  // May be null: both lists are then written empty.
  const std::shared_ptr<monitor_journal> journal = m->journal();
  dashboard_item_begin(ctx, id, "monitor_history");
  MemQ& out = ctx.items;
  field(out, "dashctx[t1]={\"since\":", when(monitor_journal_since()));
  out.append_str(",\"changes\":[");
  bool first = true;
  if (journal)
    for (const monitor_state_event& e : journal->state_changes()) {
      if (!first) out.append_byte(',');
      first = false;
      field(out, "{\"time\":", when(e.time));
      field(out, ",\"from\":", kx6_monitor_obj::state_name(e.from));
      field(out, ",\"to\":", kx6_monitor_obj::state_name(e.to));
      field(out, ",\"cause\":", e.cause);
      out.append_byte('}');
    }
  out.append_str("],\"alerts\":[");
  // Without this reset, alerts following a state change would start as "[,{".
  first = true;
  if (journal)
    for (const monitor_alert_event& e : journal->alerts()) {
      if (!first) out.append_byte(',');
      first = false;
      field(out, "{\"time\":", when(e.time));
      field(out, ",\"action\":", e.action);
      field(out, ",\"recipient\":", e.recipient);
      out.append_str(e.recovery ? ",\"recovery\":true" : ",\"recovery\":false");
      out.append_str(e.sent ? ",\"sent\":true" : ",\"sent\":false");
      field(out, ",\"detail\":", e.detail);
      out.append_byte('}');
    }
  out.append_str("]};");
}
