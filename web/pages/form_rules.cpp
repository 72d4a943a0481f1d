#include "web/pages/form_rules.h"

#include <cstring>
#include <string>
#include <string_view>

#include "base/log_line.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/utf8_put.h"
#include "base/xml.h"
#include "config/config_lock.h"
#include "config/tpl_list_store.h"
#include "config/type_ids.h"
#include "web/server/form_validation.h"
#include "web/server/tpl_context.h"
#include "web/server/tpl_list_provider.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_tables.h"
#include "web/server/tpl_xml_provider.h"

// The rules of every kind whose form has them; a kind is found here by its number.
namespace {
constexpr const char* form_rules_templates_names[] = {
    "v8_validate.mon.0", "v8_validate.mon.1", "v8_validate.mon.2", "v8_validate.mon.3", "v8_validate.mon.4",
    "v8_validate.mon.5", "v8_validate.mon.6", "v8_validate.mon.7", "v8_validate.mon.8", "v8_validate.mon.9",
    "v8_validate.mon.10", "v8_validate.mon.11", "v8_validate.mon.12", "v8_validate.mon.13",
    "v8_validate.mon.14", "v8_validate.mon.15", "v8_validate.mon.16", "v8_validate.mon.17",
    "v8_validate.mon.18", "v8_validate.mon.19", "v8_validate.mon.20", "v8_validate.mon.21",
    "v8_validate.mon.22", "v8_validate.mon.23", "v8_validate.mon.24", "v8_validate.mon.25",
    "v8_validate.mon.26", "v8_validate.mon.27", "v8_validate.mon.28", "v8_validate.mon.29",
    "v8_validate.mon.30", "v8_validate.mon.31", "v8_validate.mon.32", "v8_validate.mon.33",
    "v8_validate.mon.34", "v8_validate.mon.35", "v8_validate.mon.36", "v8_validate.mon.37",
    "v8_validate.mon.38", "v8_validate.mon.39", "v8_validate.mon.40", "v8_validate.mon.41",
    "v8_validate.mon.42", "v8_validate.mon.200", "v8_validate.mon.201", "v8_validate.mon.202",
    "v8_validate.mon.203", "v8_validate.mon.206", "v8_validate.mon.207", "v8_validate.mon.208",
    "v8_validate.mon.209", "v8_validate.mon.210", "v8_validate.mon.211", "v8_validate.mon.212",
    "v8_validate.mon.213", "v8_validate.mon.214", "v8_validate.mon.215", "v8_validate.mon.216",
    "v8_validate.mon.217", "v8_validate.alert.1000000", "v8_validate.alert.1000007",
    "v8_validate.alert.1000011", "v8_validate.rec.3899999",
    "v8_validate.rec.3899995",
};
}  // namespace
const tpl_name_table form_rules_templates{form_rules_templates_names};

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at `p` (within `end`), or -1.
long hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The type's rules template, or null for a type without one.
const char* rules_name(uint32_t type_id) {
  const char* family = config_is_alert_type(type_id) ? "alert." : type_id >= 3000000 ? "rec." : "mon.";
  const std::string suffix = family + std::to_string(type_id);
  for (const char* n : form_rules_templates_names)
    if (suffix == std::strchr(n, '.') + 1) return n;
  return nullptr;
}

// The label the kind's settings form shows for `path` (below "object"): a field the form writes
// with exec("v8_mon.f.<kind>","<path>","<label>") or as <span class="label">label</span> before
// its input; empty when the form has none.
std::string form_label(std::string_view form, const std::string& path) {
  const std::string exec_tail = "\",\"" + path + "\",\"";
  for (size_t at = form.find(exec_tail); at != std::string_view::npos; at = form.find(exec_tail, at + 1)) {
    const size_t call = form.rfind("exec(\"v8_mon.f.", at);
    if (call == std::string_view::npos || form.substr(call, at - call).find('"', 15) != std::string_view::npos) continue;
    const size_t start = at + exec_tail.size(), end = form.find('"', start);
    if (end != std::string_view::npos) return std::string(form.substr(start, end - start));
  }
  const std::string input = "</span> <input type=\"text\" name=\"object/" + path + "\"";
  const size_t at = form.find(input);
  const size_t open = at == std::string_view::npos ? at : form.rfind('>', at - 1);
  if (open == std::string_view::npos) return "";
  return std::string(form.substr(open + 1, at - open - 1));
}

}  // namespace

std::string form_field_label(uint32_t type_id, const std::string& path) {
  std::string below = path;
  if (below.compare(0, 7, "object/") == 0) below.erase(0, 7);
  const std::string kind_form = "v8_mon.map." + std::to_string(type_id);
  for (const char* name : {kind_form.c_str(), "v8_mon.form.open"}) {
    const tpl_part_ref part = tpl_find_part(name);
    if (!part) continue;
    std::string label = form_label(part.text(), below);
    if (!label.empty()) return label;
  }
  return "";
}

std::string form_unnamed_message(uint32_t type_id, const std::string& path, const std::string& reason,
                                     const std::string& monitor) {
  const std::string label = form_field_label(type_id, path);
  std::string out = label.empty() ? "A setting" : "The value of \"" + label + "\"";
  if (!monitor.empty()) out += " of monitor " + monitor;
  out += " is not valid";
  if (!reason.empty()) out += ": " + reason;
  return out;
}

std::string form_rule_text(const std::string& rendered) {
  std::string out;
  out.reserve(rendered.size());
  bool quoted = false;
  for (size_t i = 0; i < rendered.size(); ++i) {
    const char c = rendered[i];
    if (quoted) {
      out.push_back(c);
      if (c == '\\' && i + 1 < rendered.size()) out.push_back(rendered[++i]);
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      out.push_back(c);
    }
  }
  return out;
}

std::string form_message_text(const std::string& raw) {
  std::string out;
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end) {
    if (*p != '\\' || p + 1 == end) {
      out.push_back(*p++);
      continue;
    }
    const char e = p[1];
    p += 2;
    if (e == 'u') {
      long c = hex4(p, end);
      if (c < 0) {
        out.push_back('u');
        continue;
      }
      p += 4;
      if (c >= 0xD800 && c <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const long low = hex4(p + 2, end);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
      }
      // A lone surrogate is no code point.
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
      utf8_put(out, static_cast<uint32_t>(c));
    } else {
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
    }
  }
  return out;
}

bool form_has_rules(uint32_t type_id) { return rules_name(type_id) != nullptr; }

namespace {

// Renders and checks the rules `name` over `holder`, whose child "object" is `tree`.
bool check_in(validation_obj& validator, xml_obj* holder, xml_obj* tree, const char* name, uint32_t type_id,
              std::string& message, std::string* field) {
  std::string rules;
  {
    config_store_hold hold("form rules", false);
    tpl_list_store lists;
    tpl_xml_store xml(holder);
    tpl_context ctx;
    ctx.add_provider(tpl_list_provider, &lists);
    ctx.add_provider(tpl_xml_provider, &xml);
    ctx.add_provider(tpl_template_provider, nullptr);
    MemQ out(4080);
    ctx.eval_text(name, out, 0);
    rules = form_rule_text(out.to_string());
  }
  if (rules.empty()) return true;
  validator.set_rules(rules);
  validator.set_tree(holder);
  const bool passed = validator.check();
  validator.set_tree(nullptr);
  if (!passed) {
    if (field) *field = validator.failing_field();
    message = validator.has_message() ? form_message_text(validator.message())
                                      : form_unnamed_message(type_id, validator.failing_field(), validator.reason(),
                                                             xml_get_text(tree, "nv/ui/name", ""));
  }
  return passed;
}

}  // namespace

bool form_check_rules(validation_obj& validator, xml_obj* tree, uint32_t type_id, std::string& message,
                      std::string* field) {
  message.clear();
  if (field) field->clear();
  const char* name = rules_name(type_id);
  if (!tree || !name) return true;
  xml_ptr node(xml_new());
  xml_add_child(node.get(), "object", tree);
  const bool passed = check_in(validator, node.get(), tree, name, type_id, message, field);
  xml_remove_child(node.get(), tree);
  return passed;
}

bool form_check_object(validation_obj& validator, xml_obj* holder, uint32_t type_id, std::string& message,
                       std::string* field) {
  message.clear();
  if (field) field->clear();
  const char* name = rules_name(type_id);
  const xml_obj* object = xml_find_child(holder, "object");
  if (!object || !name) return true;
  // Only the record is checked, not the rest of the view state around it, which stays as it is.
  xml_ptr node(xml_new());
  xml_obj* copy = xml_clone(object);
  xml_add_child(node.get(), "object", copy);
  return check_in(validator, node.get(), copy, name, type_id, message, field);
}

bool form_refusal_check(form_refusal& refused, xml_obj* holder, uint32_t type_id, const char* what, int64_t id) {
  validation_obj validator;
  if (form_check_object(validator, holder, type_id, refused.message, &refused.field)) return true;
  service_logger()->warn("the {} {} was not saved: {} (field {})", what, id, log_line_escape(refused.message),
                         log_line_escape(refused.field));
  return false;
}
