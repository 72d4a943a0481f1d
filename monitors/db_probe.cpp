#include "monitors/db_probe.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/cred_store.h"
#include "base/impersonation.h"
#include "base/qpc_stopwatch.h"
#include "clients/ado_connection.h"
#include "config/quirks.h"
#include "config/result_text.h"
#include "monitors/db_connstr.h"
#include "monitors/db_row_check.h"
#include "monitors/probe_support.h"
#include "monitors/runner_launch.h"

namespace {

constexpr int32_t k_denied = 107, k_fewer = 113, k_more = 114, k_not_equal = 142, k_equal = 143;
constexpr int32_t k_row_move = 161, k_bad_column = 162, k_mismatch = 163, k_query_failed = 164;
constexpr int32_t k_impersonate = 151;

bool true_text(const char* t) { return t && (strcasecmp(t, "true") == 0 || t[0] == '1'); }

void fail_with_error(monitor_result_buffer& r, int32_t code, uint32_t os_error) {
  mon_result_fail(r, code);
  if (os_error != 0) r.append(9, double(os_error));
}

// The open failure of a connection: 106 for a refused login, else 102 with the HRESULT.
void fail_open(monitor_result_buffer& r, const ado_connection& c, cred_access* login) {
  if (login && login->error() != 0) {
    mon_result_fail(r, ado_cred_status_code(login->error()));
    return;
  }
  const int32_t hr = c.hr();
  if (hr == ADO_E_LOGON) mon_result_fail(r, MON_BAD_LOGIN);
  else fail_with_error(r, MON_CONNECT_FAILED, hr < 0 ? uint32_t(hr) : 0);
}

// "monitoring.adoqa.debug.printerrors": the connection's error records go to the runtime log.
void trace_errors(const ado_connection& c) {
  if (quirk(QUIRK_ADOQA_DEBUG_PRINTERRORS).get_or(0) <= 0) return;
  xml_ptr tree = c.errors_to_xml();
  if (!tree) return;
  const std::string text = xml_to_string(tree.get(), "adoerrors", false, -1);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::printf("%s\n", text.substr(pos, end - pos).c_str());
    pos = end + 1;
  }
  std::fflush(stdout);
}

// The credential, the impersonation and the budget shared by both probes' in-service runs.
struct db_session {
  cred_access access;
  bool have_credential = false;
  bool ado_login = false;
  impersonation_guard guard;
  bool impersonating = false;
  qpc_stopwatch watch;
  uint64_t limit_ms = 0;

  ~db_session() {
    if (impersonating) impersonation_end(guard);
  }

  // Opens the monitoring credential; false with its code written.
  bool open_credential(const xml_obj* settings, monitor_result_buffer& r) {
    const int64_t id = mon_param_int64(settings, "nv/cred/monitoring");
    if (id == 0) return true;
    if (const int rc = access.open(uint64_t(id), credstore_current()); rc != 0) {
      mon_result_fail(r, ado_cred_status_code(rc));
      return false;
    }
    have_credential = true;
    ado_login = (access.allowed_kinds() & 0x20) != 0;
    return true;
  }

  // Starts the budget, impersonates an RPC-only credential and leaves the login time-out in
  // seconds; false with 104 or an impersonation code written.
  bool start(int32_t maxtest, uint32_t& timeout_s, monitor_result_buffer& r) {
    watch.restart();
    limit_ms = maxtest > 0 ? uint64_t(maxtest) * 1000 : 0;
    if (have_credential && !ado_login && (access.allowed_kinds() & 0x4)) {
      uint32_t error = 0;
      if (!impersonation_begin(guard, access, error)) {
        int32_t code = k_impersonate;
        if (error == 1327 || error == 1328) code = 220;
        else if (error == 1329) code = 221;
        else if (error == 1330) code = 222;
        else if (error == 1331) code = 223;
        fail_with_error(r, code, error);
        return false;
      }
      impersonating = true;
    }
    const uint64_t spent = watch.elapsed_ms();
    if (spent > limit_ms || limit_ms - spent < 1000) {
      mon_result_fail(r, MON_TIMED_OUT);
      return false;
    }
    timeout_s = uint32_t((limit_ms - spent) / 1000);
    return true;
  }

  bool budget_left() const {
    const uint64_t spent = watch.elapsed_ms();
    return spent <= limit_ms && limit_ms - spent >= 1000;
  }
  // Whole seconds of the budget left, at least 1.
  uint32_t seconds_left() const {
    const uint64_t spent = watch.elapsed_ms();
    const uint64_t left = spent < limit_ms ? (limit_ms - spent) / 1000 : 0;
    return left < 1 ? 1 : left > UINT32_MAX ? UINT32_MAX : uint32_t(left);
  }
};

// The runner run shared by both probes; the monitor id is required.
void run_external(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& r) {
  if (mon_param_int64(settings, "id") == 0) {
    mon_result_fail(r, MON_MISSING_SETTING);
    return;
  }
  db_session s;
  if (!s.open_credential(settings, r)) return;
  ado_runner_launch(settings, maxtest, s.have_credential ? &s.access : nullptr, r);
}

bool all_digits(const char* t) {
  if (!t || !*t) return false;
  for (; *t; ++t)
    if (*t < '0' || *t > '9') return false;
  return true;
}

uint64_t decimal(const char* t) {
  uint64_t v = 0;
  for (; t && *t >= '0' && *t <= '9'; ++t) v = v > (UINT64_MAX - 9) / 10 ? UINT64_MAX : v * 10 + uint64_t(*t - '0');
  return v;
}

// The connection test. In the runner (`in_runner`) it never hands on and lists no error records.
void connection_test(const xml_obj* s, int32_t maxtest, monitor_result_buffer& result, bool in_runner) {
  result.count = 0;
  if (!s || !mon_param_text(s, "nv/provider") || !xml_lookup(s, "nv/kind")) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return;
  }
  if (!in_runner && true_text(xml_get_text(s, "nv/asextern", nullptr))) {
    run_external(s, maxtest, result);
    return;
  }
  std::string connection;
  if (!mon_ado_connection_string(s, connection)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return;
  }
  db_session session;
  uint32_t timeout_s = 0;
  if (!session.open_credential(s, result) || !session.start(maxtest, timeout_s, result)) return;
  ado_connection c;
  c.set_timeout(timeout_s);
  cred_access* login = session.ado_login ? &session.access : nullptr;
  if (!c.open(connection.c_str(), nullptr, login)) {
    fail_open(result, c, login);
    if (!in_runner) trace_errors(c);
    return;
  }
  c.close();
  const uint64_t elapsed = session.watch.elapsed_ms();
  if (elapsed >= session.limit_ms) mon_result_fail(result, MON_TIMED_OUT);
  else mon_result_pass(result, elapsed);
}

// What the edit page's preview collects beside the result: the columns, the rows examined (the
// first 200, and a row failing the content check in any case) and the connection's error records.
constexpr uint32_t preview_row_limit = 200;
struct query_preview {
  xml_obj* out = nullptr;
  xml_obj* rows = nullptr;
  uint32_t listed = 0;
  uint64_t examined = 0;
  void list_row(const ado_recordset& rs, uint64_t number, bool failed) {
    if (!rows || (!failed && listed >= preview_row_limit)) return;
    xml_obj* row = xml_add_new_child(rows, "row");
    for (int i = 0; i < rs.column_count(); ++i) {
      sz_ptr text;
      xml_add_value_static_name(row, "val", rs.get_text(i, text) && text ? text.get() : "");
    }
    xml_add_value(row, "@n", std::to_string(number).c_str());
    if (failed) xml_add_value(row, "@failed", "true");
    ++listed;
  }
  void add_errors(const ado_connection& c) {
    if (xml_ptr errors = c.errors_to_xml()) xml_add_child_static_name(out, "errors", errors.release());
  }
};

// The query test, with the connection test's runner differences; with `preview` the edit page's
// form of it (always here, "nv/kind" not needed).
void query_test(const xml_obj* s, int32_t maxtest, monitor_result_buffer& result, bool in_runner,
                query_preview* preview = nullptr) {
  result.count = 0;
  const char* maxrows = mon_param_text(s, "nv/maxrows");
  const bool check_content = true_text(xml_get_text(s, "nv/checkcontent", nullptr));
  const bool check_rows = true_text(xml_get_text(s, "nv/checkrows", nullptr));
  if (!s || !mon_param_text(s, "nv/provider") || (!preview && !mon_param_text(s, "nv/kind")) ||
      !mon_param_text(s, "nv/querystring") || !all_digits(maxrows) ||
      (check_content && !mon_param_text(s, "nv/column")) ||
      (check_rows && (!mon_param_text(s, "nv/count/mode") || !mon_param_text(s, "nv/count/value")))) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return;
  }
  if (!in_runner && !preview && true_text(xml_get_text(s, "nv/asextern", nullptr))) {
    run_external(s, maxtest, result);
    return;
  }
  const uint64_t row_limit = decimal(maxrows);
  std::string connection;
  if (!mon_ado_connection_string(s, connection)) {
    mon_result_fail(result, MON_MISSING_SETTING);
    return;
  }
  const bool numeric = strcasecmp(xml_get_text(s, "nv/compmode", "math"), "text") != 0;
  comp_adoqa checker(numeric);
  if (check_content) {
    MemQ text;
    const xml_obj* node = xml_find_path(s, numeric ? "nv/math" : "nv/text", nullptr, nullptr, false);
    const bool built = numeric ? math_condition_text(node, "m", &text) : text_condition_text(node, "t", &text);
    if (!built || !checker.compile(text)) {
      mon_result_fail(result, MON_MISSING_SETTING);
      return;
    }
  }

  db_session session;
  uint32_t timeout_s = 0;
  if (!session.open_credential(s, result) || !session.start(maxtest, timeout_s, result)) return;
  auto c = std::make_unique<ado_connection>();
  c->set_timeout(timeout_s);
  cred_access* login = session.ado_login ? &session.access : nullptr;
  if (!c->open(connection.c_str(), nullptr, login)) {
    fail_open(result, *c, login);
    if (!in_runner) trace_errors(*c);
    if (preview) preview->add_errors(*c);
    return;
  }

  bool loop_ran = false;
  uint64_t rows = 0;
  bool have_number = false;
  double first_number = 1.0;
  int32_t code = 0;
  uint32_t os_error = 0;
  std::unique_ptr<ado_command> command = c->create_command(xml_get_text(s, "nv/querystring", ""));
  // The query gets what the connection left of the budget: the command's own default of 30 s
  // would hold the probe long past its limit.
  if (command) command->set_timeout(session.seconds_left());
  std::unique_ptr<ado_recordset> rs;
  if (!command) {
    code = MON_CLIENT_ERROR;
  } else if (!session.budget_left()) {
    code = MON_TIMED_OUT;
  } else if (!(rs = command->execute(3))) {
    const int32_t hr = command->hr();
    if (hr == ADO_E_TIMEOUT) {
      code = MON_TIMED_OUT;
    } else if (hr == ADO_E_PERMISSION) {
      code = k_denied;
    } else {
      code = k_query_failed;
      if (hr < 0) os_error = uint32_t(hr);
    }
  }
  if (code == 0 && preview) {
    xml_add_child_static_name(preview->out, "cols", ado_fields_to_xml(*rs).release());
    preview->rows = xml_add_new_child(preview->out, "rows");
  }
  if (code == 0 && row_limit > 0) {
    loop_ran = true;
    const char* column_text = xml_get_text(s, "nv/column", "0");
    const int column_value = check_content ? int(mon_read_decimal32(column_text)) : 0;
    const int column = column_value > 0 ? column_value - 1 : 0;
    while (true) {
      bool at_end = true;
      if (!rs->eof(at_end) || at_end) break;
      if (!session.budget_left()) {
        code = MON_TIMED_OUT;
        break;
      }
      if (check_content) {
        if (numeric) {
          double v = 0.0;
          if (!rs->get_double(column, v)) {
            code = k_bad_column;
            if (preview) preview->list_row(*rs, rows + 1, true);
            break;
          }
          if (!have_number) {
            have_number = true;
            first_number = v;
          }
          checker.number = v;
        } else {
          sz_ptr t;
          checker.text = rs->get_text(column, t) && t ? t.get() : "";
          checker.has_text = true;
        }
        bool truth = false;
        if (!checker.evaluate(truth)) {
          code = MON_CLIENT_ERROR;
          break;
        }
        if (!truth) {
          code = k_mismatch;
          if (preview) preview->list_row(*rs, rows + 1, true);
          break;
        }
      }
      if (preview) preview->list_row(*rs, rows + 1, false);
      if (++rows >= row_limit) break;
      if (!rs->move_next()) {
        code = k_row_move;
        break;
      }
    }
  }
  if (rs) rs->close();
  rs.reset();
  command.reset();
  if (code != 0 && !in_runner) trace_errors(*c);
  if (preview) {
    // The failing row counts as examined.
    preview->examined = rows + ((code == k_bad_column || code == k_mismatch) ? 1 : 0);
    if (code != 0) preview->add_errors(*c);
  }
  c->close();
  const uint64_t elapsed = session.watch.elapsed_ms();

  if (code == 0 && check_rows) {
    const char* mode = xml_get_text(s, "nv/count/mode", "");
    const uint64_t k = decimal(xml_get_text(s, "nv/count/value", ""));
    if (strcasecmp(mode, "gt") == 0) code = rows > k ? 0 : k_fewer;
    else if (strcasecmp(mode, "lt") == 0) code = rows < k ? 0 : k_more;
    else if (strcasecmp(mode, "gte") == 0) code = rows >= k ? 0 : k_fewer;
    else if (strcasecmp(mode, "lte") == 0) code = rows <= k ? 0 : k_more;
    else if (strcasecmp(mode, "eq") == 0) code = rows == k ? 0 : k_not_equal;
    else code = rows == k ? k_equal : 0;
  }
  if (code != 0) {
    mon_result_fail(result, code);
    if (loop_ran) result.append(14, double(rows));
    if (os_error != 0) result.append(9, double(os_error));
    return;
  }
  mon_result_pass(result, elapsed);
  if (loop_ran) result.append(14, double(rows));
  result.append(86, have_number ? first_number : 1.0);
}

}  // namespace

xml_ptr mon_ado_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  connection_test(settings.get(), maxtest, result, false);
  return nullptr;
}

xml_ptr mon_adoux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result) {
  query_test(settings.get(), maxtest, result, false);
  return nullptr;
}

void mon_ado_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  connection_test(settings, maxtest, result, true);
}

void mon_adoux_runner_test(const xml_obj* settings, int32_t maxtest, monitor_result_buffer& result) {
  query_test(settings, maxtest, result, true);
}

void mon_ado_run_query(xml_ptr& settings, int32_t maxtest, xml_ptr& out) {
  out.reset(xml_new());
  query_preview preview;
  preview.out = out.get();
  monitor_result_buffer result;
  query_test(settings.get(), maxtest, result, false, &preview);
  xml_set_value(out.get(), "rows", std::to_string(preview.examined).c_str());
  if (result.passed()) return;
  const result_entry* code = result.find(1);
  const int32_t error = code ? int32_t(code->value) : 0;
  xml_set_value(out.get(), "errorcode", std::to_string(error).c_str());
  xml_set_value(out.get(), "errortext", monitor_result_text(error));
  if (const result_entry* os = result.find(9)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", uint32_t(int64_t(os->value)));
    xml_set_value(out.get(), "oserrorcode", hex);
  }
}
