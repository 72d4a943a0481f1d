// Database connections over unixODBC, in place of ADO's OLE DB providers.
//
// One ODBC 3 environment serves the process (made on first use, thread-safely). An odbc_connection
// is one driver connection; its odbc_statements are forward-only and read-only, run with a query
// time-out, and read each fetched row whole (every column as SQL_C_WCHAR text, binary columns as
// empty text), so a row's columns can be read in any order and more than once. Texts cross this
// interface as UTF-16, as the wide ODBC calls take them: the narrow calls depend on the locale.
//
// Every failed call (and a connect or execute that reports warnings) keeps the driver's diagnostic
// records, which odbc_hresult turns into the HRESULT ADO would give. Disconnecting frees the
// connection's statements first; a statement of a closed connection answers failures.
// A connection with its statements belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc_connstr.h"

namespace platform {

struct odbc_diag {
  std::string state;       // the five-character SQLSTATE
  int32_t native = 0;      // the driver's or server's own error code
  std::u16string message;
};

inline constexpr int32_t ODBC_E_FAIL = static_cast<int32_t>(0x80004005u);
inline constexpr int32_t ODBC_E_LOGON = static_cast<int32_t>(0x80040E4Du);        // DB_SEC_E_AUTH_FAILED
inline constexpr int32_t ODBC_E_PERMISSION = static_cast<int32_t>(0x80040E09u);   // DB_SEC_E_PERMISSIONDENIED
inline constexpr int32_t ODBC_E_TIMEOUT = static_cast<int32_t>(0x80040E31u);      // DB_E_ABORTLIMITREACHED

// The HRESULT of a diagnostic record: logon refused, permission denied, time-out, else E_FAIL.
int32_t odbc_hresult(const odbc_diag& d);

// ODBC's SQLWCHAR form of UTF-8 (invalid bytes taken as Latin-1; wiped when freed) and back (lone
// surrogates as U+FFFD).
odbc_wtext odbc_widen(std::string_view utf8);
std::string odbc_narrow(std::u16string_view utf16);

class odbc_statement;
struct odbc_link;

class odbc_connection {
 public:
  odbc_connection();
  ~odbc_connection();
  odbc_connection(const odbc_connection&) = delete;
  odbc_connection& operator=(const odbc_connection&) = delete;

  // Connects without prompting; login_timeout in seconds (0: the driver's own). False with
  // diagnostics() filled; an environment that cannot be made gives the state "HY001", a string
  // longer than ODBC takes "HY090".
  bool connect(std::u16string_view connection_string, uint32_t login_timeout);
  bool connected() const;
  void disconnect();

  // The records of the last call that failed or warned (cleared by each call).
  const std::vector<odbc_diag>& diagnostics() const { return diag_; }

 private:
  friend class odbc_statement;
  std::shared_ptr<odbc_link> link_;
  std::vector<odbc_diag> diag_;
};

class odbc_statement {
 public:
  // A statement of an open connection; execute answers false when the connection is not open.
  explicit odbc_statement(odbc_connection& connection);
  ~odbc_statement();
  odbc_statement(const odbc_statement&) = delete;
  odbc_statement& operator=(const odbc_statement&) = delete;

  // Runs the text with a time-out in seconds; true when it ran. A text that gives no result set
  // leaves columns() at 0.
  bool execute(std::u16string_view text, uint32_t timeout_seconds);
  int columns() const { return static_cast<int>(names_.size()); }
  const std::u16string& column_name(int i) const { return names_[static_cast<size_t>(i)]; }
  bool column_binary(int i) const { return binary_[static_cast<size_t>(i)]; }

  // Moves to the next row and reads it: 1 a row, 0 no more rows, -1 failed (diagnostics()).
  int fetch();
  // The current row's column i: null, or its text (empty for binary columns).
  bool value_null(int i) const { return null_[static_cast<size_t>(i)]; }
  const std::u16string& value_text(int i) const { return text_[static_cast<size_t>(i)]; }

  const std::vector<odbc_diag>& diagnostics() const { return diag_; }

 private:
  bool read_row();
  std::shared_ptr<odbc_link> link_;
  void* handle_ = nullptr;
  std::vector<std::u16string> names_;
  std::vector<bool> binary_;
  std::vector<bool> null_;
  std::vector<std::u16string> text_;
  std::vector<odbc_diag> diag_;
};

}  // namespace platform
