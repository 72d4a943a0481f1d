#include "monitors/bandwidth.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qpc_stopwatch.h"
#include "base/strutil.h"
#include "clients/snmp_query.h"
#include "monitors/file_probe_state.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "platform/errors.h"
#include "platform/net_links.h"

namespace {

constexpr const char* k_if_phys = "1.3.6.1.2.1.2.2.1.6";
constexpr const char* k_if_in = "1.3.6.1.2.1.2.2.1.10";
constexpr const char* k_if_out = "1.3.6.1.2.1.2.2.1.16";
constexpr const char* k_if_hc_in = "1.3.6.1.2.1.31.1.1.1.6";
constexpr const char* k_if_hc_out = "1.3.6.1.2.1.31.1.1.1.10";
constexpr int64_t k_reset_limit = 0xFF0FFFFF;
constexpr int32_t MON_QUERY_FAILED = 164;


bool is_zero_address(std::string_view wanted) { return wanted.empty() || wanted == "000000000000"; }

// A counter answer as a signed 64-bit integer (Counter64 arrives as kind 0).
bool counter_of(const snmp_value_slot* slot, int64_t& out) {
  if (!slot || !slot->oid || !mon_tv_is_number(slot->value)) return false;
  const typed_value& v = slot->value;
  out = v.type == tv_int64 ? v.v.i64 : v.type == tv_double ? int64_t(v.v.d) : int64_t(mon_tv_to_double(v));
  return true;
}

// ---- local ---------------------------------------------------------------------------------------

void local_probe(const xml_obj* settings, monitor_result_buffer& result) {
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  if (!handle) return mon_result_fail(result, MON_MISSING_SETTING);
  const char* comma = std::strchr(handle, ',');
  const std::string wanted = comma ? comma + 1 : "";
  const mon_bandwidth_state state = mon_bandwidth_read_state(result);
  result.clear();
  std::vector<platform::net_link> links;
  if (const uint32_t error = platform::read_net_links(links)) return mon_bandwidth_fail(result, state, mon_bandwidth_table_code(error));
  if (links.empty()) return mon_bandwidth_fail(result, state, MON_EMPTY_LIST);
  for (const platform::net_link& link : links) {
    if (::strcasecmp(mon_bandwidth_hex(link.address).c_str(), wanted.c_str()) != 0) continue;
    return mon_bandwidth_pass(result, state, mon_bandwidth_read_switches(settings), 0, link.in_octets,
                              link.out_octets);
  }
  mon_bandwidth_fail(result, state, MON_EMPTY_LIST);
}

// ---- snmp_hostresources --------------------------------------------------------------------------

// Walks the address and counter columns together and finds the row of the address (compared
// exactly); false when the walk fails or a row is incomplete before it is found.
bool find_by_mac(mon_snmp_session& session, const std::string& wanted, bool hc, int64_t& in, int64_t& out) {
  snmp_request* r = session.request.get();
  named_table_reset(&r->oids);
  for (const char* oid : {k_if_phys, hc ? k_if_hc_in : k_if_in, hc ? k_if_hc_out : k_if_out})
    if (snmp_request_add_oid(r, oid) < 0) return false;
  if (snmp_walk(session.socket.get(), r) != 0) return false;
  const int32_t n = snmp_request_count(r);
  for (int32_t i = 0; i + 2 < n; i += 3) {
    const snmp_value_slot* a = snmp_request_slot(r, i);
    const snmp_value_slot* s_in = snmp_request_slot(r, i + 1);
    const snmp_value_slot* s_out = snmp_request_slot(r, i + 2);
    if (!a || !a->oid || !s_in || !s_in->oid || !s_out || !s_out->oid) return false;
    if (a->value.type != tv_string) continue;
    const std::string_view bytes(a->value.v.str, a->value.length);
    const bool match = bytes.empty() ? is_zero_address(wanted) : mon_bandwidth_hex(bytes) == wanted;
    if (!match) continue;
    return counter_of(s_in, in) && counter_of(s_out, out);
  }
  return false;
}

void snmp_probe(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  const mon_snmp_settings s = mon_read_snmp_settings(settings);
  const char* handle = mon_param_text(settings, "nv/instance/handle");
  const bool hc = mon_truth(mon_setting(settings, "nv/use64bitmib"));
  const mon_bandwidth_state state = mon_bandwidth_read_state(result);
  result.clear();
  if (s.addr.empty() || !handle) return mon_result_fail(result, MON_MISSING_SETTING);
  const char* comma = std::strchr(handle, ',');
  const std::string index = std::string(handle, comma ? size_t(comma - handle) : std::strlen(handle)).substr(0, 15);
  const std::string wanted = comma ? std::string(comma + 1).substr(0, 79) : std::string();
  qpc_stopwatch watch;
  mon_snmp_session session;
  if (const int32_t rc = mon_snmp_open(s, maxtest, mon_resend::probe, session)) {
    // A refused version ends the run before the previous state is taken up.
    if (rc != MON_CONNECT_FAILED && rc != MON_NO_ADDRESS) return mon_result_fail(result, mon_written_code(rc));
    return mon_bandwidth_fail(result, state, rc);
  }
  snmp_request* r = session.request.get();
  int32_t slots[3];
  const std::string oids[3] = {k_if_phys + index, (hc ? k_if_hc_in : k_if_in) + index,
                               (hc ? k_if_hc_out : k_if_out) + index};
  for (int i = 0; i < 3; ++i)
    if ((slots[i] = snmp_request_add_oid(r, oids[i].c_str())) < 0) return mon_bandwidth_fail(result, state, MON_NOT_FOUND);
  const int status = snmp_query(session.socket.get(), r);
  uint64_t elapsed = watch.elapsed_ms();
  int64_t in = 0, out = 0;
  bool search = status == 5;
  if (status == 0) {
    bool any = false;
    for (int32_t i : slots)
      if (const snmp_value_slot* slot = snmp_request_slot(r, i); slot && slot->oid) any = true;
    if (!any) return mon_bandwidth_fail(result, state, MON_EMPTY_LIST);
    const snmp_value_slot* a = snmp_request_slot(r, slots[0]);
    if (!a || !a->oid) return mon_bandwidth_fail(result, state, MON_NOT_FOUND);
    if (a->value.type == tv_notset) {
      search = true;  // noSuchInstance: the index is gone, so the interface may have moved
    } else if (a->value.type != tv_string) {
      return mon_bandwidth_fail(result, state, MON_NOT_FOUND);
    } else {
      const std::string_view bytes(a->value.v.str, a->value.length);
      if (bytes.empty() && !is_zero_address(wanted)) return mon_bandwidth_fail(result, state, MON_NOT_FOUND);
      if (bytes.empty() || ::strcasecmp(mon_bandwidth_hex(bytes).c_str(), wanted.c_str()) == 0) {
        if (!counter_of(snmp_request_slot(r, slots[1]), in) || !counter_of(snmp_request_slot(r, slots[2]), out))
          return mon_bandwidth_fail(result, state, MON_NOT_FOUND);
      } else {
        search = true;
      }
    }
  } else if (!search) {
    return mon_bandwidth_fail(result, state, snmp_status_to_result(status));
  }
  if (search) {
    if (const int32_t rc = mon_snmp_new_request(s, session)) return mon_bandwidth_fail(result, state, mon_written_code(rc));
    if (!find_by_mac(session, wanted, hc, in, out)) return mon_bandwidth_fail(result, state, MON_EMPTY_LIST);
    elapsed = watch.elapsed_ms();
  }
  mon_bandwidth_pass(result, state, mon_bandwidth_read_switches(settings), elapsed, in, out);
}

}  // namespace

std::string mon_bandwidth_hex(std::string_view bytes) {
  sz_ptr h = hex_encode(bytes.data(), bytes.size() > 32 ? 32 : bytes.size());
  return h ? std::string(h.get()) : std::string();
}

int32_t mon_bandwidth_table_code(uint32_t error) {
  switch (error) {
    case platform::ERROR_NOT_SUPPORTED:
    case platform::ERROR_INVALID_PARAMETER: return MON_QUERY_FAILED;
    case platform::ERROR_INSUFFICIENT_BUFFER: return MON_TOO_MUCH_DATA;
    case platform::ERROR_INVALID_DATA: return MON_INCOMPREHENSIBLE;
    default: return MON_EMPTY_LIST;
  }
}

mon_bandwidth_state mon_bandwidth_read_state(const monitor_result_buffer& previous) {
  mon_bandwidth_state st;
  const result_entry* e58 = previous.find(MON_METRIC_BW_PREV_START);
  const result_entry* e59 = previous.find(MON_METRIC_BW_START);
  if (!e58 || !e59) return st;
  st.write_back = true;
  st.prev_start_entry = e58->value;
  st.prev_start = uint32_t(int64_t(e58->value));
  st.start = uint32_t(int64_t(e59->value));
  st.valid = st.start > st.prev_start;
  const result_entry* e60 = previous.find(MON_METRIC_BW_IN_COUNTER);
  const result_entry* e61 = previous.find(MON_METRIC_BW_OUT_COUNTER);
  if (!e60 || !e61) {
    st.valid = false;
  } else {
    st.in = int64_t(e60->value);
    st.out = int64_t(e61->value);
  }
  if (const result_entry* e = previous.find(MON_METRIC_BW_IN_DELTA)) st.last_in = int64_t(e->value);
  if (const result_entry* e = previous.find(MON_METRIC_BW_OUT_DELTA)) st.last_out = int64_t(e->value);
  return st;
}

int64_t mon_bandwidth_delta(mon_bandwidth_state& state, int64_t prev, int64_t cur, int64_t last) {
  if (!state.valid || cur >= prev) return cur - prev;
  const int64_t guess = prev + 2 * last;
  if (guess < 0 || guess <= k_reset_limit) {
    state.valid = false;
    return 0;
  }
  const int64_t delta = cur - prev + 4294967295;
  // A 64-bit counter that went down is a reset, not a 32-bit wrap.
  if (delta < 0) {
    state.valid = false;
    return 0;
  }
  return delta;
}

mon_bandwidth_switches mon_bandwidth_read_switches(const xml_obj* settings) {
  mon_bandwidth_switches sw;
  sw.in = mon_truth(mon_setting(settings, "nv/checkbandwidthin"));
  sw.out = mon_truth(mon_setting(settings, "nv/checkbandwidthout"));
  const std::string total = mon_setting(settings, "nv/checkbandwidth");
  sw.total = total.empty() || mon_truth(total);
  return sw;
}

void mon_bandwidth_pass(monitor_result_buffer& result, mon_bandwidth_state state, const mon_bandwidth_switches& sw,
                        uint64_t elapsed_ms, int64_t cur_in, int64_t cur_out) {
  const int64_t din = mon_bandwidth_delta(state, state.in, cur_in, state.last_in);
  const int64_t dout = state.valid ? mon_bandwidth_delta(state, state.out, cur_out, state.last_out) : cur_out - state.out;
  result.clear();
  mon_result_pass(result, elapsed_ms);
  result.append(MON_METRIC_BW_IN_COUNTER, double(cur_in));
  result.append(MON_METRIC_BW_OUT_COUNTER, double(cur_out));
  if (state.valid) {
    const double seconds = double(state.start - state.prev_start);
    result.append(MON_METRIC_BW_IN_DELTA, double(din));
    result.append(MON_METRIC_BW_OUT_DELTA, double(dout));
    if (sw.in) result.append(MON_METRIC_BW_IN_RATE, double(din) / seconds / 1024.0);
    if (sw.out) result.append(MON_METRIC_BW_OUT_RATE, double(dout) / seconds / 1024.0);
    if (sw.total) result.append(MON_METRIC_BW_TOTAL_RATE, double(din + dout) / seconds / 1024.0);
  }
  if (state.write_back) result.append(MON_METRIC_BW_PREV_START, state.prev_start_entry);
}

void mon_bandwidth_fail(monitor_result_buffer& result, const mon_bandwidth_state& state, int32_t code) {
  mon_result_fail(result, mon_written_code(code));
  if (state.write_back) result.append(MON_METRIC_BW_PREV_START, state.prev_start_entry);
}

xml_ptr mon_bandwidth_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  const xml_obj* s = settings.get();
  const char* tactic = s ? mon_param_text(s, "nv/tactic") : nullptr;
  if (mon_tactic_is(tactic, "snmp_hostresources")) {
    snmp_probe(s, maxtest, result);
  } else if (mon_tactic_is(tactic, "local")) {
    local_probe(s, result);
  } else {
    mon_result_fail(result, MON_MISSING_SETTING);
  }
  return nullptr;
}
