#include "config/quirks.h"

#include "base/memq.h"
#include "config/record_factory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <strings.h>

namespace {

const char* const k_names[QUIRK_COUNT] = {
    "monitoring.drivespace.retries.count",
    "monitoring.drivespace.retries.oserrors",
    "monitoring.drivespace.retries.wait",
    "monitoring.drivespace.retries.stepping",
    "monitoring.services.retries.count",
    "monitoring.services.retries.oserrors",
    "monitoring.services.retries.wait",
    "monitoring.services.retries.stepping",
    "monitoring.adoqa.debug.printerrors",
    "monitoring.pop3qa.msgdownload.max",
    "monitoring.loader.disperse",
    "monitoring.httplike.useragent.enable",
    "reporting.dwindows.enable",
    "logout.partial.enable",
    "monitoring.https.certificate.enable",
    "monitoring.ping.size",
    "ui.username.enable",
    "ui.frames.left.enable",
    "monitoring.httplike.enlanguage.enable",
    "monitoring.logins.keepalive",
    "monitoring.logins.maxlife",
    "ui.monitoredit.groupstatus.enable",
    "monitoring.wmi.extern.retry.duration",
    "monitoring.wmi.eventlog.proxy.enable",
    "export.xml.enable",
    "reporting.remove.empty.ds",
    "mapping.node.max",
    "alerting.gsm.textmode.enable",
    "monitors.orphan.enable",
    "alerting.for.depth.enable",
    "ui.x_ua_compatible_emulateie7",
    "logging.level",
    "alerting.smartgroup.cache.enable",
    "max.polling.threads",
    "monitoring.gwmi.debug.printerror",
    "deadlock.debug.enable",
    "monitoring.https.ssl3.disable",
    "lockout.affect.udp",
    "monitoring.vozi.agent.port",
};

struct quirk_table {
  quirk_entry entries[QUIRK_COUNT];
  quirk_table() {
    for (unsigned i = 0; i < QUIRK_COUNT; ++i) entries[i].name = k_names[i];
  }
};

quirk_table& table() {
  static quirk_table t;
  return t;
}

quirk_entry* find_entry(const char* name) {
  if (!name) return nullptr;
  for (quirk_entry& e : table().entries)
    if (strcasecmp(e.name, name) == 0) return &e;
  return nullptr;
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// "0x..." as up to 16 hex digits, else signed decimal as the standard conversion reads it.
int64_t parse_quirk_value(const char* text) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<int64_t>(hex_to_u64(text));
  return std::strtoll(text, nullptr, 10);
}

}  // namespace

quirk_entry* quirks_table() { return table().entries; }
quirk_entry& quirk(quirk_index i) { return table().entries[i]; }

bool quirks_get(const char* name, int64_t& out) {
  out = 0;
  quirk_entry* e = find_entry(name);
  if (!e || !e->set.load(std::memory_order_acquire)) return false;
  out = e->value.load();
  return true;
}

void quirks_reset_for_tests() {
  for (quirk_entry& e : table().entries) {
    e.set = false;
    e.value = 0;
  }
}

bool kx6_quirks_obj::attach_tree(xml_obj* tree, bool adopt) {
  if (!config_obj::attach_tree(tree, adopt)) return false;
  const xml_obj* quirks = xml_find_child(this->tree(), "quirks");
  if (!quirks) return true;
  for (const xml_item* it = quirks->first; it; it = it->next) {
    if (!it->is_element()) continue;
    const xml_value* n = xml_find_value(it->child, "name");
    const xml_value* v = xml_find_value(it->child, "value");
    if (!n || !v) continue;
    const char* name = skip_blanks(n->text);
    if (!*name) continue;
    quirk_entry* e = find_entry(name);
    if (!e) {
      std::printf("[%u] Unsupported Global Behavior Modifier: %s\n", static_cast<unsigned>(std::time(nullptr)), name);
      continue;
    }
    e->value.store(parse_quirk_value(skip_blanks(v->text)));
    e->set.store(true, std::memory_order_release);
  }
  return true;
}

xml_ptr kx6_quirks_obj::copy_for_save() const { return xml_ptr(tree() ? xml_clone(tree()) : nullptr); }

const char* kx6_quirks_obj::class_property(const char* key, bool, std::string&, bool& handled) const {
  handled = false;
  const char* rest = strip_prefix(key, ".quirk.");
  if (!rest) {
    handled = true;  // keys without the class's prefix are not found
    return nullptr;
  }
  if (strcasecmp(rest, "type") == 0) {
    handled = true;
    return config_type_name(type_id());
  }
  if (strcasecmp(rest, "max") == 0) {
    handled = true;
    return "20";
  }
  return rest;
}


bool kx6_quirks_obj::set_quirk(const char* name) {
  if (!name || !tree()) return false;
  xml_obj* quirks = xml_find_child(tree(), "quirks");
  if (!quirks) quirks = xml_add_new_child(tree(), "quirks");
  for (xml_item* it = quirks->first; it; it = it->next) {
    if (!it->is_element() || strcasecmp(it->name, "quirk") != 0) continue;
    const xml_value* n = xml_find_value(it->child, "name");
    if (n && strcasecmp(skip_blanks(n->text), name) == 0) {
      xml_set_value(it->child, "value", "1");
      return true;
    }
  }
  xml_obj* q = xml_add_new_child(quirks, "quirk");
  xml_add_value(q, "name", name);
  xml_add_value(q, "value", "1");
  return true;
}
