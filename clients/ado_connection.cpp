#include "clients/ado_connection.h"

#include "base/impersonation.h"
#include "platform/odbc.h"
#include "platform/odbc_connstr.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Keeps a call's records in the list when there are any; answers the HRESULT of the first.
int32_t keep_errors(ado_error_list& list, const std::vector<platform::odbc_diag>& diag) {
  if (diag.empty()) return ADO_E_FAIL;
  int32_t hr = platform::odbc_hresult(diag.front());
  list.errors.clear();
  for (const platform::odbc_diag& d : diag) {
    ado_error e;
    e.desc = platform::odbc_narrow(d.message);
    e.source = list.source;
    e.sqlstate = d.state;
    e.native = static_cast<uint32_t>(d.native);
    e.number = hr;
    list.errors.push_back(std::move(e));
  }
  return hr;
}

// An error ADO itself reports (no provider record behind it).
int32_t keep_own_error(ado_error_list& list, int32_t hr, const char* desc, const char* source) {
  list.errors.clear();
  ado_error e;
  e.desc = desc;
  e.source = source;
  e.number = hr;
  list.errors.push_back(std::move(e));
  return hr;
}

void add_hex(xml_obj* node, const char* name, uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  xml_add_value_static_name(node, name, b);
}

void zero(secret_text& s) {
  if (s.data() && s.size()) explicit_bzero(s.data(), s.size());
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_double(std::string_view s, double& out) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
  out = v;
  return true;
}

// ODBC's character-to-integer rule: an exact integer, or a numeric literal truncated toward zero.
bool parse_int64(std::string_view s, int64_t& out) {
  s = trimmed(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  int64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
    out = v;
    return true;
  }
  double d = 0;
  if (!parse_double(s, d) || !std::isfinite(d)) return false;
  d = std::trunc(d);
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(d);
  return true;
}

}  // namespace

// ---- Connection ------------------------------------------------------------------------------------

ado_connection::ado_connection() : list_(std::make_shared<ado_error_list>()) {}
ado_connection::~ado_connection() { close(); }

bool ado_connection::is_open() const { return conn_ && conn_->connected(); }

bool ado_connection::open(const char* connection_string, const char* provider, cred_access* credential) {
  if (is_open()) {
    hr_ = ADO_E_OBJECT_OPEN;
    return false;
  }
  if (!connection_string) {
    hr_ = ADO_E_INVALIDARG;
    return false;
  }
  hr_ = 0;
  secret_text user, password;
  bool explicit_logon = false;
  if (credential && credential->is_open() && (credential->allowed_kinds() & 0x20)) {
    credential->set_read_kind(0x20);
    if (!credential->get_user_and_password_text(user, password)) {
      // A slot that is not there is a missing user or password, as an empty one is.
      if (credential->error() == 6 || credential->error() == 7) credential->set_error(12);
      return false;
    }
    if (user.empty() || password.empty()) {
      zero(user);
      zero(password);
      credential->set_error(12);
      return false;
    }
    explicit_logon = true;
  }
  platform::odbc_mapped m = platform::odbc_map_connection_string(
      connection_string, provider, explicit_logon ? user.c_str() : nullptr, explicit_logon ? password.c_str() : nullptr);
  zero(user);
  zero(password);
  list_->source = m.provider;
  if (m.status == platform::odbc_map_status::no_provider) {
    hr_ = keep_own_error(*list_, ADO_E_PROVIDER_NOT_FOUND, "Provider cannot be found. It may not be properly installed.",
                         "ADODB.Connection");
    return false;
  }
  if (m.status == platform::odbc_map_status::bad_string) {
    hr_ = keep_own_error(*list_, ADO_E_BADINITSTRING,
                         "The initialization string is not well formed.",
                         "Microsoft OLE DB Service Components");
    return false;
  }
  platform::odbc_wtext wide = platform::odbc_widen(m.odbc);
  auto conn = std::make_shared<platform::odbc_connection>();
  bool ok = conn->connect(wide, timeout_ ? timeout_ : ado_default_login_timeout);
  platform::odbc_wipe(wide);
  if (!conn->diagnostics().empty()) {
    int32_t hr = keep_errors(*list_, conn->diagnostics());
    if (!ok) hr_ = hr;
  }
  if (!ok) {
    if (hr_ == 0) hr_ = ADO_E_FAIL;
    return false;
  }
  conn_ = std::move(conn);
  return true;
}

void ado_connection::close() {
  if (conn_) conn_->disconnect();
  conn_.reset();
}

xml_ptr ado_connection::errors_to_xml() const {
  if (list_->errors.empty()) return nullptr;
  xml_ptr tree(xml_new());
  char utc[24];
  std::snprintf(utc, sizeof utc, "%lld", static_cast<long long>(std::time(nullptr)));
  xml_add_value_static_name(tree.get(), "utc", utc);
  for (const ado_error& e : list_->errors) {
    xml_obj* node = xml_add_new_child(tree.get(), "error");
    if (!e.desc.empty()) xml_add_value_static_name(node, "Desc", e.desc.c_str());
    if (!e.source.empty()) xml_add_value_static_name(node, "Source", e.source.c_str());
    if (!e.sqlstate.empty()) xml_add_value_static_name(node, "SQLState", e.sqlstate.c_str());
    add_hex(node, "NativeError", e.native);
    add_hex(node, "UniqueNumber", static_cast<uint32_t>(e.number));
  }
  return tree;
}

std::unique_ptr<ado_command> ado_connection::create_command(const char* text) {
  if (!is_open()) {
    hr_ = ADO_E_OBJECT_CLOSED;
    return nullptr;
  }
  if (!text) {
    hr_ = ADO_E_INVALIDARG;
    return nullptr;
  }
  std::unique_ptr<ado_command> c(new ado_command());
  c->conn_ = conn_;
  c->list_ = list_;
  c->text_ = text;
  hr_ = 0;
  return c;
}

// ---- Command ---------------------------------------------------------------------------------------

std::unique_ptr<ado_recordset> ado_command::execute(int /*lock_type*/) {
  hr_ = 0;
  if (!conn_ || !conn_->connected()) {
    hr_ = ADO_E_OBJECT_CLOSED;
    return nullptr;
  }
  auto stmt = std::make_unique<platform::odbc_statement>(*conn_);
  bool ran = stmt->execute(platform::odbc_widen(text_), timeout_ ? timeout_ : ado_command_timeout);
  if (!stmt->diagnostics().empty()) {
    int32_t hr = keep_errors(*list_, stmt->diagnostics());
    if (!ran) hr_ = hr;
  }
  if (!ran) {
    if (hr_ == 0) hr_ = ADO_E_FAIL;
    return nullptr;
  }
  std::unique_ptr<ado_recordset> rs(new ado_recordset());
  rs->list_ = list_;
  rs->open_ = stmt->columns() > 0;
  if (rs->open_) {
    // ADO's record set stands on its first record once open.
    int got = stmt->fetch();
    if (got < 0) {
      hr_ = keep_errors(*list_, stmt->diagnostics());
      return nullptr;
    }
    rs->at_end_ = got == 0;
  }
  rs->stmt_ = std::move(stmt);
  hr_ = 0;
  return rs;
}

// ---- Record set ------------------------------------------------------------------------------------

ado_recordset::~ado_recordset() = default;

void ado_recordset::close() {
  stmt_.reset();
  open_ = false;
  at_end_ = true;
}

int ado_recordset::column_count() const { return open_ ? stmt_->columns() : 0; }

bool ado_recordset::eof(bool& at_end) {
  if (!open_) {
    hr_ = ADO_E_OBJECT_CLOSED;
    return false;
  }
  at_end = at_end_;
  return true;
}

bool ado_recordset::move_next() {
  if (!open_) {
    hr_ = ADO_E_OBJECT_CLOSED;
    return false;
  }
  if (at_end_) {
    hr_ = ADO_E_BOF_EOF;
    keep_own_error(*list_, hr_, "Either BOF or EOF is True, or the current record has been deleted.",
                   "ADODB.Recordset");
    return false;
  }
  int got = stmt_->fetch();
  if (got < 0) {
    hr_ = keep_errors(*list_, stmt_->diagnostics());
    return false;
  }
  at_end_ = got == 0;
  hr_ = 0;
  return true;
}

bool ado_recordset::on_row(int index) const {
  if (!open_) {
    hr_ = ADO_E_OBJECT_CLOSED;
    return false;
  }
  if (at_end_) {
    hr_ = ADO_E_BOF_EOF;
    return false;
  }
  if (index < 0 || index >= stmt_->columns()) {
    hr_ = static_cast<int32_t>(0x800A0CC1u);  // adErrItemNotFound
    return false;
  }
  return true;
}

xml_ptr ado_recordset::columns_xml() const { return open_ ? ado_fields_to_xml(*this) : nullptr; }

xml_ptr ado_fields_to_xml(const ado_recordset& fields) {
  xml_ptr list(xml_new());
  for (int i = 0; i < fields.column_count(); ++i) {
    sz_ptr name = fields.column_name(i);
    xml_add_value_static_name(list.get(), "col", std::move(name));
  }
  return list;
}

xml_ptr ado_recordset::to_xml(bool include_columns, uint32_t row_limit) {
  xml_ptr table(xml_new());
  if (include_columns) {
    xml_ptr cols = columns_xml();
    xml_add_child_static_name(table.get(), "columns", cols ? cols.release() : xml_new());
  }
  xml_obj* rows = nullptr;
  uint32_t count = 0;
  for (;;) {
    bool end = true;
    if (!eof(end) || end) break;
    if (!rows) rows = xml_add_new_child(table.get(), "rows");
    xml_obj* row = xml_add_new_child(rows, "row");
    for (int i = 0; i < stmt_->columns(); ++i) {
      ado_value v;
      if (!get_value(i, v)) return nullptr;
      xml_add_value_static_name(row, "val", v.kind == ado_value::text ? v.chars.c_str() : "");
    }
    if (row_limit && ++count >= row_limit) break;
    if (!move_next()) return nullptr;
  }
  return table;
}

sz_ptr ado_recordset::column_name(int index) const {
  if (!open_ || index < 0 || index >= stmt_->columns()) return nullptr;
  return sz_dup(platform::odbc_narrow(stmt_->column_name(index)).c_str());
}

bool ado_recordset::get_value(int index, ado_value& out) const {
  out = ado_value();
  if (!on_row(index)) return false;
  if (stmt_->value_null(index)) {
    out.kind = ado_value::null;
  } else if (stmt_->column_binary(index)) {
    out.kind = ado_value::binary;
  } else {
    out.kind = ado_value::text;
    out.chars = platform::odbc_narrow(stmt_->value_text(index));
  }
  return true;
}

bool ado_recordset::get_text(int index, sz_ptr& out) const {
  out.reset();
  ado_value v;
  if (!get_value(index, v) || v.kind == ado_value::null) return false;
  out = sz_dup(v.chars.c_str());
  return true;
}

bool ado_recordset::get_int64(int index, int64_t& out) const {
  ado_value v;
  if (!get_value(index, v) || v.kind != ado_value::text) return false;
  return parse_int64(v.chars, out);
}

bool ado_recordset::get_int64(int index, int64_t& out, int64_t null_default) const {
  ado_value v;
  if (!get_value(index, v)) return false;
  if (v.kind == ado_value::null) {
    out = null_default;
    return true;
  }
  return v.kind == ado_value::text && parse_int64(v.chars, out);
}

bool ado_recordset::get_int32(int index, int32_t& out) const {
  int64_t v = 0;
  if (!get_int64(index, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool ado_recordset::get_double(int index, double& out) const {
  ado_value v;
  if (!get_value(index, v) || v.kind != ado_value::text) return false;
  return parse_double(v.chars, out);
}
