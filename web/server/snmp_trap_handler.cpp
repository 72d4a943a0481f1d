/*
 * Turns one received SNMP trap datagram into log entries and monitor alerts. The handler decodes
 * the packet, collects the monitors that accept it, writes the trap log entry if that is switched
 * on, and then lets the collected monitors alert. Matching and alerting take the configuration
 * lock separately, so references keep the monitors alive in between and alerting checks that each
 * one still exists. The decoded request and its fields are shared along the way, and the alert
 * step changes both, so the log entry has to be written first.
 */
#include "web/server/snmp_trap_handler.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/client_log.h"
#include "base/log_line.h"
#include "base/memq.h"
#include "clients/mibdb.h"
#include "clients/mibdb_client.h"
#include "clients/snmp_trap.h"
#include "clients/snmp_trap_decode.h"
#include "clients/snmp_value_format.h"
#include "config/collection.h"
#include "config/config_lock.h"
#include "config/contentgen_obj.h"
#include "config/quirks.h"
#include "config/runtime_event_switches.h"
#include "config/singletons.h"
#include "config/snmptrap_obj.h"
#include "config/type_ids.h"
#include "web/server/trap_log.h"
#include "web/server/web_listener.h"

namespace {

std::string sender_text(const unsigned char* sender) {
  sockaddr_in from{};
  std::memcpy(&from, sender, sizeof from);
  char ip[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
  return ip;
}

// The service log's line is written once for a sender that keeps sending what does not decode, its
// repeats as one count per interval (base/client_log.h); the trap log keeps an entry for each.
void report_broken(const std::string& time_text, const std::string& ip, bool contents) {
  // With the event switched off the second test is not reached, so such a packet is not counted as
  // a repeat either.
  if (runtime_event_switch_on(runtime_event_trapbroken) &&
      client_log_first("snmp trap broken", ip, client_log_level::info)) {
    log_line line("snmp trap broken");
    line.add_field("ip", ip);
    log_line_emit(line);
  }
  // The trap log has its own switch, so an entry can be written even when the service log line was
  // held back.
  if (!contents) return;
  MemQ entry(4080);
  trap_log_entry_invalid(entry, time_text, ip);
  trap_log_append(entry);
}

// The enabled trap monitors that accept the trap, each with a reference of its own.
std::vector<config_ref> matching_monitors(const snmp_trap_bindings& bindings, const snmp_trap_fields& fields,
                                          const std::string& ip) {
  std::vector<config_ref> kept;
  config_lock_guard guard("snmptrap");
  // Without the lock no monitor is kept, and the trap is then treated as accepted by none.
  if (!guard.lock_read()) return kept;
  for (const auto& e : cfg_monitors().entries()) {
    if (!e.record || e.record->type_id() != config_typeid::snmp_trap) continue;
    auto* trap = dynamic_cast<kx6_snmptrap_obj*>(e.record);
    if (!trap || !trap->enabled.load()) continue;
    // The reference is taken while the lock is held, since the entry's plain pointer may not
    // outlive it.
    if (trap->matches_trap(&bindings, &fields, ip.c_str())) kept.push_back(config_ref_add(trap));
  }
  guard.unlock();
  return kept;
}

void send_alerts(const std::vector<config_ref>& kept, snmp_request& request, const snmp_trap_bindings& bindings,
                 snmp_trap_fields& fields, const std::string& ip) {
  config_lock_guard guard("snmptrap");
  // Containers are found as the probe runs find them: SmartGroups that cache members need the write lock.
  const bool locked = quirk(QUIRK_ALERTING_SMARTGROUP_CACHE_ENABLE).enabled() ? guard.lock_write() : guard.lock_read();
  if (!locked) return;
  mibdb* database = mibdb_service();
  // A client of its own: the process-wide client serves one thread at a time.
  mibdb_client mib(database);
  // The raw text must be made before the values are formatted below, because both texts are read
  // from the same request slots.
  trap_bindings_text(request, fields, "bindings-raw", nullptr);
  // Without a MIB database only "bindings-raw" is set here; "bindings" is left as it was.
  if (database) {
    request.mib = &mib;
    snmp_request_format_values(&request, request.format_flags);
    trap_bindings_text(request, fields, "bindings", database);
  }
  const config_ref generator = cfg_singleton_get(config_typeid::content_generator);
  const auto alert_info = snmp_trap_hooks_get().alert_info;
  for (const config_ref& ref : kept) {
    // The static cast holds because matching_monitors keeps only objects that passed the dynamic
    // cast to this type.
    auto* trap = static_cast<kx6_snmptrap_obj*>(ref.get());
    // A monitor deleted since the match no longer alerts.
    if (cfg_monitors().find(trap->id()).get() != trap) continue;
    xml_ptr content = trap->describe_trap(&bindings, &fields, ip.c_str());
    if (!content) continue;
    kx6_contentgen_obj::add_alert_messages(generator.get(), content.get(), trap);
    if (alert_info) alert_info(*trap, content.get());
  }
  // The request belongs to the caller and outlives the local client, so its pointer must not be
  // left behind.
  request.mib = nullptr;
  guard.unlock();
}

}  // namespace

// One instance serves the whole process; it is returned by reference so that a hook set through it
// is seen by later traps.
snmp_trap_hooks& snmp_trap_hooks_get() {
  static snmp_trap_hooks hooks;
  return hooks;
}

// Writes one "oid: value" line per binding into the named field, with the database's name for the
// OID where it has one and the OID itself otherwise.
void trap_bindings_text(const snmp_request& trap, snmp_trap_fields& fields, const char* field_name,
                        const mibdb* database) {
  MemQ text(4080);
  bool any = false;
  for (int32_t i = 0; i < snmp_request_count(&trap); ++i) {
    const auto* slot = static_cast<const snmp_value_slot*>(named_table_record(&trap.oids, i));
    if (!slot || !slot->oid) continue;
    // The line break goes before each binding but the first one written, so skipped slots leave no
    // blank lines and the text has no trailing break.
    if (any) text.append("\r\n");
    any = true;
    const sz_ptr name = database ? mibdb_name_path(database, slot->oid) : nullptr;
    text.append_str(name ? name.get() : slot->oid);
    text.append(": ");
    trap_value_text(text, slot->value, false);
  }
  if (!any) text.append("NO BINDINGS");
  fields.set(field_name, text.to_string().c_str());
}

// The block is a web_datagram_block header followed directly by data_length bytes of packet; a
// null block is ignored.
void snmp_trap_datagram_handler(void* block) {
  if (!block) return;
  web_datagram_block head;
  std::memcpy(&head, block, sizeof head);
  const auto* data = static_cast<const uint8_t*>(block) + sizeof head;
  const size_t n = head.data_length;

  const std::string time_text = trap_time_text(uint32_t(std::time(nullptr)));
  const std::string ip = sender_text(head.sender);
  // Read once, so that a switch changed meanwhile cannot affect only part of this trap's handling.
  const bool contents = runtime_event_switch_on(runtime_event_trapcontents);

  auto request = snmp_request_new();
  snmp_trap_fields fields;
  if (snmp_decode_trap_packet(request.get(), data, n, &fields) != 0) return report_broken(time_text, ip, contents);

  snmp_trap_bindings bindings;
  snmp_trap_bindings_from_request(request.get(), &bindings);
  const std::vector<config_ref> kept = matching_monitors(bindings, fields, ip);

  // The entry is written even if no monitor accepted the trap, and records which of the two it
  // was.
  if (contents) {
    MemQ entry(4080);
    trap_log_entry_intact(entry, !kept.empty(), time_text, ip, fields, *request, data, n);
    trap_log_append(entry);
  }
  // A trap nobody accepted stops here and costs neither the second lock nor the MIB lookups.
  if (!kept.empty()) send_alerts(kept, *request, bindings, fields, ip);
}
