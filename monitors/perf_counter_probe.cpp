/*
 * Reads Windows performance counters over WMI, reduces each counter's samples to one number and
 * judges it against a configured threshold. The probes hand the work to a runner process and parse
 * the "code,value" lines it prints, while mon_perfcounters_runner_test reads the counters in
 * process. There perfcounters_with_wmi logs on, connects and passes a sampler to perfcounters_run,
 * which selects the counters and sweeps them. perfcounters_finish must come before
 * perfcounters_fill_result, which reports what the former left in samples[0] and within. The pause
 * function is the only mutable state kept between calls.
 */
#include "monitors/perf_counter_probe.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "base/secret.h"
#include "base/strutil.h"
#include "clients/wmi_connection.h"
#include "config/credential_logon.h"
#include "config/quirks.h"
#include "monitors/file_probe_state.h"
#include "monitors/wmi_probe_support.h"
#include "monitors/probe_support.h"
#include "monitors/resource_frame.h"
#include "monitors/runner_launch.h"
#include "platform/wbem.h"

namespace {

constexpr const char* q_disk = "SELECT * from Win32_PerfRawData_PerfDisk_PhysicalDisk where name <> '_Total'";
constexpr const char* q_system = "SELECT * from Win32_PerfRawData_PerfOS_System";
constexpr const char* q_mailbox =
    "SELECT * from Win32_PerfRawData_MSExchangeIS_MSExchangeISMailbox where name = '_Total'";
constexpr const char* q_public = "SELECT * from Win32_PerfRawData_MSExchangeIS_MSExchangeISPublic where name = '_Total'";
constexpr const char* q_smtp = "SELECT * from Win32_PerfRawData_SMTPSVC_SMTPServer where name = '_Total'";
constexpr const char* q_is = "SELECT * from Win32_PerfRawData_MSExchangeIS_MSExchangeIS";
constexpr const char* q_transport =
    "SELECT * FROM Win32_PerfRawData_MSExchangeTransportQueues_MSExchangeTransportQueues";
constexpr const char* q_mbx_formatted =
    "SELECT * FROM Win32_PerfFormattedData_MSExchangeIS_MSExchangeISMailbox WHERE Name='First Storage "
    "Group-Mailbox Database'";
constexpr const char* q_pub_formatted =
    "SELECT * FROM Win32_PerfFormattedData_MSExchangeIS_MSExchangeISPublic WHERE Name='_Total'";

using K = perf_kind;
// The id is both what perfcounter_by_id looks for and the metric number of the reading in the
// result; the text after it is the counter's name under the tests and thresholds settings. There
// is no id 30 and none from 44 to 68, so the id ranges in perfcounter_set must avoid these gaps.
const perf_counter_def k_counters[] = {
    {27, "diskreads", q_disk, "DiskReadBytesPersec", nullptr, K::rate, 190, 5242880},
    {28, "diskwrites", q_disk, "DiskWriteBytesPersec", nullptr, K::rate, 191, 5242880},
    {29, "pagereads", "SELECT * from Win32_PerfRawData_PerfOS_Memory", "PagesPersec", nullptr, K::rate, 192, 200},
    {31, "conswitch", q_system, "ContextSwitchesPersec", nullptr, K::rate, 194, 10000},
    {32, "pagefile", "SELECT * from Win32_PerfRawData_PerfOS_PagingFile where name = '_Total'", "PercentUsage",
     "PercentUsage_Base", K::percent, 195, 70},
    {33, "numprocess", q_system, "Processes", nullptr, K::value, 196, 200},
    {34, "procq", q_system, "ProcessorQueueLength", nullptr, K::value, 197, 10},
    {35, "sndqmailbox", q_mailbox, "SendQueueSize", nullptr, K::value, 198, 500},
    {36, "rcvqmailbox", q_mailbox, "ReceiveQueueSize", nullptr, K::value, 199, 500},
    {37, "sndqpublic", q_public, "SendQueueSize", nullptr, K::value, 200, 500},
    {38, "rcvqpublic", q_public, "ReceiveQueueSize", nullptr, K::value, 201, 500},
    {39, "lclqsmtp", q_smtp, "LocalQueueLength", nullptr, K::value, 202, 1000},
    {40, "rmtqsmtp", q_smtp, "RemoteQueueLength", nullptr, K::value, 203, 1000},
    {41, "catqsmtp", q_smtp, "CategorizerQueueLength", nullptr, K::value, 204, 10},
    {42, "avgrpclatency", q_is, "RPCAveragedLatency", nullptr, K::value, 205, 50},
    {43, "rpc", q_is, "RPCRequests", nullptr, K::value, 206, 30},
    {69, "aggrdelivql", q_transport, "AggregateDeliveryQueueLengthAllQueues", nullptr, K::value, 239, 3000},
    {70, "activeremdelivql", q_transport, "ActiveRemoteDeliveryQueueLength", nullptr, K::value, 240, 200},
    {71, "activembxdelivql", q_transport, "ActiveMailboxDeliveryQueueLength", nullptr, K::value, 241, 200},
    {72, "submissionql", q_transport, "SubmissionQueueLength", nullptr, K::value, 242, 75},
    {73, "activenonsmtpdelivql", q_transport, "ActiveNonSmtpDeliveryQueueLength", nullptr, K::value, 243, 200},
    {74, "retrymbxdelivql", q_transport, "RetryMailboxDeliveryQueueLength", nullptr, K::value, 244, 75},
    {75, "retrynonsmtpdelivql", q_transport, "RetryNonSmtpDeliveryQueueLength", nullptr, K::value, 245, 75},
    {76, "retryremdelivql", q_transport, "RetryRemoteDeliveryQueueLength", nullptr, K::value, 246, 75},
    {77, "unreachableql", q_transport, "UnreachableQueueLength", nullptr, K::value, 247, 75},
    {78, "poisonql", q_transport, "PoisonQueueLength", nullptr, K::value, 248, 1},
    {79, "messagesqfs", q_mbx_formatted, "MessagesQueuedForSubmission", nullptr, K::value, 249, 40},
    {80, "pubmessagesqfs", q_pub_formatted, "MessagesQueuedForSubmission", nullptr, K::value, 250, 15},
    {81, "replrcvqsize", q_pub_formatted, "ReplicationReceiveQueueSize", nullptr, K::value, 251, 75},
};

// Each id here must exist in k_counters: perfcounter_set stores the lookup's answer unchecked, and
// perfcounters_switch_on dereferences it.
constexpr int32_t k_windows_ids[] = {27, 28, 29, 31, 32, 33, 34};

void sleep_pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
std::atomic<void (*)(uint32_t)> g_pause{sleep_pause};

int32_t table_code(const perf_counter_def& d) { return d.code; }

// The HRESULT is stored as an unsigned value, so 0x80041002 is reported as 2147749890 and not as a
// negative number.
void fail_with_error(monitor_result_buffer& result, int32_t code, uint32_t hr) {
  mon_result_fail(result, code);
  result.append(MON_METRIC_WIN_ERROR, double(hr));
}

}  // namespace

const perf_counter_def* perfcounter_by_id(int32_t id) {
  for (const perf_counter_def& d : k_counters)
    if (d.id == id) return &d;
  return nullptr;
}

// Type 215 gets the 7 Windows counters, 209 adds 35 to 43 (16 in all), and 214 adds 69 to 81 and
// then 42 and 43 (22 in all); another type gets an empty set. The order matters, because the first
// bad counter in it supplies the failure code of the whole test.
std::vector<const perf_counter_def*> perfcounter_set(uint32_t type_id) {
  std::vector<const perf_counter_def*> set;
  if (type_id != 209 && type_id != 214 && type_id != 215) return set;
  for (int32_t id : k_windows_ids) set.push_back(perfcounter_by_id(id));
  if (type_id == 209)
    for (int32_t id = 35; id <= 43; ++id) set.push_back(perfcounter_by_id(id));
  if (type_id == 214) {
    for (int32_t id = 69; id <= 81; ++id) set.push_back(perfcounter_by_id(id));
    set.push_back(perfcounter_by_id(42));
    set.push_back(perfcounter_by_id(43));
  }
  return set;
}

std::vector<perf_counter_state> perfcounters_switch_on(const std::vector<const perf_counter_def*>& set,
                                                       const xml_obj* tests, const xml_obj* thresholds) {
  std::vector<perf_counter_state> out;
  for (const perf_counter_def* d : set) {
    const char* on = xml_value_text(tests, d->key);
    const char* limit = xml_value_text(thresholds, d->key);
    // A counter needs both texts: one that is switched on but has no threshold is left out without
    // an error.
    if (!on || !limit || !mon_truth(on)) continue;
    perf_counter_state s;
    s.def = d;
    s.threshold = int64_t(std::atoi(limit));
    out.push_back(s);
  }
  return out;
}

// Reduces samples[0] in place to the number that is judged and reported, so it may run only once
// per reading: a second call would take a reduced value for a raw sample. A counter with a read
// error, or with a base that cannot serve as divisor, keeps within false and so fails the test.
void perfcounters_finish(std::vector<perf_counter_state>& counters) {
  for (perf_counter_state& c : counters) {
    c.within = false;
    if (c.error != 0) continue;
    int64_t& v = c.samples[0];
    const perf_kind kind = c.def->kind;
    if (kind == perf_kind::rate && c.count > 1) {
      // Unsigned arithmetic: raw counters may wrap, and the difference is taken as its magnitude.
      uint64_t sum = 0;
      const uint32_t n = std::min<uint32_t>(c.count, 5);
      for (uint32_t i = 1; i < n; ++i) {
        const int64_t a = c.samples[i - 1], b = c.samples[i];
        sum += a > b ? uint64_t(a) - uint64_t(b) : uint64_t(b) - uint64_t(a);
      }
      v = int64_t(sum / c.count);
    } else if (kind == perf_kind::percent) {
      if (c.base <= 0) continue;
      // Adding 0.5 before the cut rounds to the nearest whole percent: 45 over a base of 200 is
      // 22.5 and becomes 23. The ratio branch below cuts without rounding and gives 22 for the
      // same numbers.
      v = int64_t(double(v) / double(c.base) * 100.0 + 0.5);
    } else if (kind == perf_kind::base_minus) {
      v = c.base - v;
    } else if (kind == perf_kind::ratio) {
      if (c.base == 0) continue;
      const double x = double(c.base) / 100.0;
      v = int64_t(double(v) / x);
    }
    // Both comparisons are strict. With a threshold of 70 a reading of 69 passes and 70 fails;
    // with low set, 71 passes and 70 fails.
    c.within = c.def->low ? v > c.threshold : v < c.threshold;
  }
}

// Starts from a pass and turns it into a failure at the first counter that is not within its
// limit. Later bad counters add their readings but leave the code alone, so it tells of the
// earliest one in list order: its read error if it had one, else what code_of gives. A counter
// that was not tried (count 0) is skipped and cannot fail the test.
void perfcounters_fill_result(monitor_result_buffer& result, const std::vector<perf_counter_state>& counters,
                              double elapsed_ms, int32_t (*code_of)(const perf_counter_def&)) {
  if (!code_of) code_of = table_code;
  result.clear();
  result.append(0, 1.0);
  result.append(MON_METRIC_ELAPSED, elapsed_ms);
  bool first = true;
  for (const perf_counter_state& c : counters) {
    if (c.count == 0) continue;
    if (c.within) {
      result.set(c.def->id, double(c.samples[0]));
      continue;
    }
    result.set(0, 0.0);
    if (first) {
      result.set(MON_METRIC_CODE, c.error != 0 ? double(c.error) : double(code_of(*c.def)));
      first = false;
    }
    result.set(c.def->id, c.error != 0 ? -1.0 : double(c.samples[0]));
  }
}

void perfcounters_set_pause(void (*pause)(uint32_t)) { g_pause = pause ? pause : sleep_pause; }
void perfcounters_pause(uint32_t ms) { g_pause.load()(ms); }

// The count goes up on failure too, which makes perfcounters_fill_result report the counter as -1
// instead of skipping it. An error sticks: a later good sweep does not clear it, and a later bad
// one replaces it. The base is read once, in sweep 0, right after its value.
void perfcounter_read(perf_counter_state& c, uint32_t sweep, std::string_view query, uint32_t timeout_ms,
                      const perf_sampler& sample) {
  int64_t value = 0;
  uint32_t hr = sample(query, c.def->property, timeout_ms, value);
  if (hr == 0) {
    c.samples[sweep] = value;
    if (sweep == 0 && c.def->base_property) {
      int64_t base = 0;
      hr = sample(query, c.def->base_property, timeout_ms, base);
      if (hr == 0) c.base = base;
    }
  }
  if (hr != 0) c.error = hr;
  ++c.count;
}

// The first sweep reads every switched-on counter, the later four only those of kind rate. Within
// a sweep each sample call is told the time left, down to 0, but the run is abandoned only between
// sweeps. A type without counters leaves the result with no entries.
void perfcounters_run(const xml_obj* tests, const xml_obj* thresholds, monitor_result_buffer& result,
                      uint32_t type_id, const perf_sampler& sample, uint32_t budget_ms) {
  qpc_stopwatch watch;
  result.clear();
  const std::vector<const perf_counter_def*> set = perfcounter_set(type_id);
  if (set.empty()) return;
  auto fail3 = [&](int32_t code) {
    result.clear();
    result.append(0, 0.0);
    result.append(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
    result.append(MON_METRIC_CODE, double(code));
  };
  if (!sample || !tests || !thresholds) return fail3(MON_MISSING_SETTING);
  std::vector<perf_counter_state> counters = perfcounters_switch_on(set, tests, thresholds);
  for (uint32_t sweep = 0; sweep < 5; ++sweep) {
    for (perf_counter_state& c : counters) {
      if (sweep > 0 && c.def->kind != perf_kind::rate) continue;
      const uint64_t spent = watch.elapsed_ms();
      const uint32_t left = spent >= budget_ms ? 0 : uint32_t(budget_ms - spent);
      perfcounter_read(c, sweep, c.def->query, left, sample);
    }
    // By the fifth check four pauses have passed, so with the real sleep a budget under 4000 ms
    // ends here. The readings taken so far are discarded.
    if (watch.elapsed_ms() > budget_ms) return fail3(MON_TIMED_OUT);
    perfcounters_pause(1000);
  }
  perfcounters_finish(counters);
  perfcounters_fill_result(result, counters, double(watch.elapsed_ms()));
}

// Code 0 overwrites the preset pass in entry 0, code 1 and the codes from first to last are
// appended, and other codes are counted but not stored. The lines "0,0", "1,195" and "32,81" make
// entry 0 a failure, append 1 and 32, and return 3. The return value is thus the number of lines
// counted, not of entries; limit applies to the entries, the two preset ones included.
uint32_t perfcounters_read_runner_lines(std::string_view lines, monitor_result_buffer& result, int32_t first,
                                        int32_t last, bool count_code2, uint32_t limit) {
  result.clear();
  result.append(0, 1.0);
  result.append(MON_METRIC_ELAPSED, 0.0);
  uint32_t counted = 0;
  while (!lines.empty() && result.count < limit) {
    const size_t nl = lines.find('\n');
    std::string line(lines.substr(0, nl));
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const int32_t code = int32_t(std::strtol(line.c_str(), nullptr, 10));
    const double value = std::strtod(line.c_str() + comma + 1, nullptr);
    // Skipped before the count, so that a code-2 line does not help to reach the two lines
    // perfcounters_runner_path asks for.
    if (code == 2 && !count_code2) continue;
    ++counted;
    if (code == 0)
      result.entries[0].value = value;
    else if (code == 1 || (code >= first && code <= last))
      result.append(code, value);
  }
  return counted;
}

void perfcounters_runner_path(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                              int32_t last_code, bool count_code2, uint32_t limit, bool log_to_stderr) {
  result.clear();
  if (!mon_param_text(settings, "nv/target")) return mon_result_fail(result, MON_MISSING_SETTING);
  cred_access access;
  bool as_account = false;
  if (const int32_t code = wmi_runner_account(settings, access, as_account)) return mon_result_fail(result, code);
  runner_request req;
  req.name = runner_wmi_name;
  req.arguments = std::to_string(mon_param_int64(settings, "id"));
  // Twice maxtest, in milliseconds: 30 gives 60000. The product is formed in 64 bits and clamped,
  // so a negative maxtest gives 0 and a large one cannot wrap.
  req.time_limit_ms = uint32_t(std::clamp<int64_t>(int64_t(maxtest) * 2000, 0, UINT32_MAX));
  req.output_limit = 2048;
  req.account = as_account ? &access : nullptr;
  req.log_command = quirk(QUIRK_LOGGING_LEVEL).get_or(0) > 0;
  req.log_to_stderr = log_to_stderr;
  qpc_stopwatch watch;
  const runner_outcome run = runner_run(req);
  if (!run.ran) return mon_result_fail(result, MON_REFUSED);
  const size_t lt = run.output.find('<');
  const uint32_t counted = perfcounters_read_runner_lines(std::string_view(run.output).substr(0, lt), result, 27,
                                                          last_code, count_code2, limit);
  // The preset pass stands only on the runner's own word: a code-0 line must have come.
  const std::string head = "\n" + run.output.substr(0, lt);
  // The newline put in front of head lets a code-0 line match even when it is the very first one.
  const bool main_line = head.find("\n0,") != std::string::npos;
  if (counted < 2 || !main_line) return mon_result_fail(result, MON_CONNECT_FAILED);
  // Replaces the 0 preset by the parser with the time measured here, which includes starting the
  // runner.
  result.set(MON_METRIC_ELAPSED, double(watch.elapsed_ms()));
}

// Only the first row is used. A result set that ends without a row and without an error gives 0
// and success, so a query that matches no instance counts as a reading of 0.
uint32_t wmi_read_counter_value(wmi_result& r, std::string_view property, int64_t& value) {
  value = 0;
  if (!r.next()) return r.hresult() < 0 ? uint32_t(r.hresult()) : 0;
  platform::wbem_variant v;
  int32_t type = 0;
  const int32_t got = r.current()->get(property, v, type);
  if (got < 0) return uint32_t(got);
  switch (type) {
    case platform::CIM_SINT32:
    case platform::CIM_UINT32:
      value = int64_t(uint32_t(v.vt == platform::VT_UI4 ? v.u : uint64_t(v.i)));
      return 0;
    case platform::CIM_SINT64:
    case platform::CIM_UINT64:
      // WMI delivers 64-bit integers as decimal strings. With any other variant type the value
      // stays 0 and the read still succeeds.
      if (v.vt == platform::VT_BSTR) value = std::strtoll(wmi_narrow(v.s).c_str(), nullptr, 10);
      return 0;
    default:
      return uint32_t(platform::WBEM_E_NOT_FOUND);
  }
}

namespace {

// The account a credential names, for the trace: domain, user and "domain\user" (or the user alone).
void trace_account(cred_access& access) {
  secret_text domain, user, password;
  if (access.get_domain_user_password(domain, user, password, false) != 0) return;
  const std::string d(domain.view()), u(user.view());
  const std::string full = d.empty() ? u : d + "\\" + u;
  std::fprintf(stderr, "SQLTEMP 02: Domain:%s User:%s Account:%s \n", d.c_str(), u.c_str(), full.c_str());
}

}  // namespace

// Returns true once body has run, whatever body made of the result; false means that the result
// already holds the reason. The logon or identity has to be in place before the connect, and body
// gets only the time then left. The logon object lives to the end of the function, so it also
// covers the queries that body makes.
bool perfcounters_with_wmi(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                           const perf_wmi_options& options, int64_t* ado_credential, const perf_wmi_body& body) {
  qpc_stopwatch watch;
  result.clear();
  const char* target = mon_param_text(settings, "nv/target");
  if (!target) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return false;
  }
  const bool trace = options.sql_trace && quirk(QUIRK_LOGGING_LEVEL).get_or(0) > 0;
  const uint32_t budget = uint32_t(std::clamp<int64_t>(int64_t(maxtest) * 1000, 0, UINT32_MAX));
  wmi_connection c;
  c.set_budget(budget);
  const int64_t credential_id = mon_param_int64(settings, "nv/cred/monitoring");
  credential_logon logon;
  if (credential_id != 0) {
    if (trace) std::fprintf(stderr, "SQLTEMP 01:\n");
    cred_access access;
    if (access.open(uint64_t(credential_id), credstore_current()) != 0) {
      mon_result_fail(result, MON_CONNECT_FAILED);
      return false;
    }
    const uint64_t kinds = access.allowed_kinds();
    if (kinds & 0x4) {
      if (!mon_wmi_impersonate(logon, settings, result, true)) return false;
    } else if (kinds & 0x10) {
      access.set_read_kind(0x10);  // the secrets are released for the use they are read for
      if (c.set_identity(access) != 0) {
        if (trace) std::fprintf(stderr, "SQLTEMP 02a Error!\n");
        mon_result_fail(result, 156);
        return false;
      }
      if (trace) trace_account(access);
    } else if (options.ado_ok && (kinds & 0x20)) {
      // This kind sets no identity for WMI: the id goes to the caller, and the connection is tried
      // as it would be without a credential. It is written before the connect, so it may be set
      // even when the function returns false.
      if (ado_credential) *ado_credential = credential_id;
      access.set_read_kind(0x20);
      if (trace) trace_account(access);
    } else {
      if (trace) std::fprintf(stderr, "SQLTEMP 02a Error!\n");
      mon_result_fail(result, 156);
      return false;
    }
  }
  // The locator and the connection fail alike: 102 with the HRESULT.
  const std::string path = std::string("\\\\") + target + "\\ROOT\\CIMV2";
  const bool connected = c.connect(path);
  if (trace) std::fprintf(stderr, "SQLTEMP 03: Namespace:%s Reslt:%d \n", path.c_str(), int(c.hresult()));
  if (!connected) {
    fail_with_error(result, MON_CONNECT_FAILED, uint32_t(c.hresult()));
    return false;
  }
  if (c.budget_used_up()) {
    mon_result_fail(result, MON_CONNECT_FAILED);
    return false;
  }
  const perf_value_reader read = options.read ? options.read : wmi_read_counter_value;
  // Holds the connection by reference, so body must not keep the sampler beyond its own call. The
  // time argument is ignored here; the connection was given the whole budget at the start.
  perf_sampler sampler = [&c, read](std::string_view query, std::string_view property, uint32_t, int64_t& value) {
    std::unique_ptr<wmi_result> r = c.exec_query(query);
    // A null result must not come back as 0, which perfcounter_read takes for success, so a
    // missing error code is replaced by a general one.
    if (!r) return uint32_t(c.hresult() < 0 ? c.hresult() : platform::WBEM_E_FAILED);
    return read(*r, property, value);
  };
  const uint64_t spent = watch.elapsed_ms();
  body(sampler, spent >= budget ? 0 : uint32_t(budget - spent));
  return true;
}

// The switch between the two sides. Out of process, type_id plays no part, as the runner is given
// the monitor's id instead. In process, missing tests or thresholds are noticed only in
// perfcounters_run, after the connection has been made.
void mon_perfcounters_collect(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                              bool in_process, uint32_t type_id) {
  if (!in_process) return perfcounters_runner_path(settings, maxtest, result, 251, false, 32);
  const xml_obj* nv = xml_find_child(settings, "nv");
  const xml_obj* tests = xml_find_child(nv, "tests");
  const xml_obj* thresholds = xml_find_child(nv, "thresholds");
  perfcounters_with_wmi(settings, maxtest, result, perf_wmi_options{}, nullptr,
                        [&](const perf_sampler& sample, uint32_t remaining_ms) {
                          perfcounters_run(tests, thresholds, result, type_id, sample, remaining_ms);
                        });
}

// Closes the gaps in place and keeps the order; kept never runs ahead of i, so no entry is
// overwritten before it has been looked at. Of the entries 0, 27 with -1 and 28 with 500, the
// first and last stay. The failure and its code remain even when the counter that caused them is
// dropped.
void perfcounters_drop_unread(monitor_result_buffer& result, int32_t first, int32_t last) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < result.count; ++i) {
    const result_entry& e = result.entries[i];
    if (e.metric >= first && e.metric <= last && e.value == -1.0) continue;
    result.entries[kept++] = e;
  }
  result.count = kept;
}

xml_ptr mon_perfcounters_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result, uint32_t type_id) {
  if (!settings) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return nullptr;
  }
  mon_perfcounters_collect(settings.get(), maxtest, result, false, type_id);
  // 27 and 81 are the lowest and highest ids in k_counters; a counter added outside this range
  // would keep its -1 in the probe's result.
  perfcounters_drop_unread(result, 27, 81);
  return nullptr;
}

xml_ptr mon_exchange_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  return mon_perfcounters_probe(settings, maxtest, result, 209);
}
xml_ptr mon_exchange2007_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  return mon_perfcounters_probe(settings, maxtest, result, 214);
}
xml_ptr mon_winperf_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  return mon_perfcounters_probe(settings, maxtest, result, 215);
}

// Entries of unread counters keep their -1 here; dropping them is left to mon_perfcounters_probe.
void mon_perfcounters_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result,
                                  uint32_t type_id) {
  mon_perfcounters_collect(settings, maxtest, result, true, type_id);
}
