// Database access as the database monitors and wizards use it: open a data source with an ADO
// connection string and an optional stored login, run one statement, read its columns and rows,
// and turn the results and the provider's error records into XML trees.
//
// ADO itself does not exist here: the connection string is mapped to an ODBC driver by its provider
// (platform/odbc_connstr.h) and run through unixODBC (platform/odbc.h). Every wrapper keeps the
// HRESULT of its last call (hr()); the connection's error list holds the records of the last call
// that reported any, on the connection or any of its commands and record sets, as ADO's Errors
// collection does. Result sets are forward-only and read-only; statements time out after 30 s.
//
// Trees and texts handed out belong to the caller. A connection with its commands and record sets
// belongs to one thread at a time; a record set stays readable after its command is released.
#pragma once

#include "base/strutil.h"
#include "base/xml.h"
#include "platform/odbc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class cred_access;

inline constexpr int32_t ADO_E_FAIL = platform::ODBC_E_FAIL;
inline constexpr int32_t ADO_E_INVALIDARG = static_cast<int32_t>(0x80070057u);
inline constexpr int32_t ADO_E_LOGON = platform::ODBC_E_LOGON;
inline constexpr int32_t ADO_E_PERMISSION = platform::ODBC_E_PERMISSION;
inline constexpr int32_t ADO_E_TIMEOUT = platform::ODBC_E_TIMEOUT;
inline constexpr int32_t ADO_E_BADINITSTRING = static_cast<int32_t>(0x80040E73u);
inline constexpr int32_t ADO_E_OBJECT_CLOSED = static_cast<int32_t>(0x800A0E78u);
inline constexpr int32_t ADO_E_OBJECT_OPEN = static_cast<int32_t>(0x800A0E79u);
inline constexpr int32_t ADO_E_PROVIDER_NOT_FOUND = static_cast<int32_t>(0x800A0E7Au);
inline constexpr int32_t ADO_E_BOF_EOF = static_cast<int32_t>(0x800A0BCDu);

// Seconds: the login time-out when none is set, and every statement's time-out.
inline constexpr uint32_t ado_default_login_timeout = 15;
inline constexpr uint32_t ado_command_timeout = 30;

struct ado_error {
  std::string desc, source, sqlstate;
  uint32_t native = 0;
  int32_t number = 0;
};

// The connection's error records, shared with its commands and record sets.
struct ado_error_list {
  std::string source;  // the provider as named in the open
  std::vector<ado_error> errors;
};

// One value as read: NULL, a text (the driver's character form, UTF-8), or a binary value.
struct ado_value {
  enum kind_t { null, text, binary } kind = null;
  std::string chars;
};

class ado_command;
class ado_recordset;

class ado_connection {
 public:
  ado_connection();
  ~ado_connection();
  ado_connection(const ado_connection&) = delete;
  ado_connection& operator=(const ado_connection&) = delete;

  // The login time-out in seconds; 0 keeps ADO's default of 15.
  void set_timeout(uint32_t seconds) { timeout_ = seconds; }

  // Opens the data source; provider (null: none) is used when the string names none. A given open
  // credential with flag 0x20 logs on with its user text and password (a failed read: false with
  // the read's code in the credential, 12 for a missing user or password); otherwise the driver's
  // default login. False when already open, for a null string, or when the open fails (hr()).
  bool open(const char* connection_string, const char* provider, cred_access* credential);
  void close();
  bool is_open() const;

  // Error tree: "utc" and one "error" per record; null when there are none.
  xml_ptr errors_to_xml() const;
  // A command of the open connection (null when closed, hr() then 0x800A0E78).
  std::unique_ptr<ado_command> create_command(const char* text);

  int32_t hr() const { return hr_; }
  const std::vector<ado_error>& errors() const { return list_->errors; }

 private:
  std::shared_ptr<platform::odbc_connection> conn_;
  std::shared_ptr<ado_error_list> list_;
  uint32_t timeout_ = 0;
  int32_t hr_ = 0;
};

class ado_command {
 public:
  // Runs the text; the lock type is accepted and unused (the cursor is read-only). Null on
  // failure, with the HRESULT of the provider's first error record in hr().
  std::unique_ptr<ado_recordset> execute(int lock_type);
  // The statement's time-out in seconds (ADO's CommandTimeout); 0 keeps the default of 30.
  void set_timeout(uint32_t seconds) { timeout_ = seconds; }
  int32_t hr() const { return hr_; }

 private:
  friend class ado_connection;
  ado_command() = default;
  std::shared_ptr<platform::odbc_connection> conn_;
  std::shared_ptr<ado_error_list> list_;
  std::string text_;
  uint32_t timeout_ = 0;
  int32_t hr_ = 0;
};

class ado_recordset {
 public:
  ~ado_recordset();
  ado_recordset(const ado_recordset&) = delete;
  ado_recordset& operator=(const ado_recordset&) = delete;

  // False when EOF cannot be read (a statement without a result set, or a closed set).
  bool eof(bool& at_end);
  bool move_next();
  void close();
  int column_count() const;

  // Column list ("col" per field, in order), or null without a result set.
  xml_ptr columns_xml() const;
  // Table: "columns" when asked, then "rows" (made with the first row) with one "row" of "val"s per
  // record, at most row_limit records (0: all). Null when a move or read fails.
  xml_ptr to_xml(bool include_columns, uint32_t row_limit);

  sz_ptr column_name(int index) const;
  bool get_value(int index, ado_value& out) const;
  // NULL and unconvertible values answer false; a binary value reads as the empty text.
  bool get_text(int index, sz_ptr& out) const;
  bool get_int64(int index, int64_t& out) const;
  bool get_int64(int index, int64_t& out, int64_t null_default) const;
  bool get_int32(int index, int32_t& out) const;
  bool get_double(int index, double& out) const;

  int32_t hr() const { return hr_; }

 private:
  friend class ado_command;
  ado_recordset() = default;
  bool on_row(int index) const;
  std::unique_ptr<platform::odbc_statement> stmt_;
  std::shared_ptr<ado_error_list> list_;
  bool open_ = false;   // a result set is there
  bool at_end_ = true;
  mutable int32_t hr_ = 0;
};

// The column list of a record set's fields.
xml_ptr ado_fields_to_xml(const ado_recordset& fields);

