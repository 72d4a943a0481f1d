/*
 * Runs SQL through the unixODBC driver manager and hands back rows as UTF-16 text and failures as
 * diagnostic records. connect builds a new odbc_link around one connection handle; statements copy
 * the shared pointer to it, and execute registers its statement handle there, so closing the link
 * also frees handles that statement objects still remember. The calls go in the order connect,
 * execute, then fetch until it answers 0 or -1, and read_row fills the value arrays for a fetched
 * row. Before using its handle, a statement asks the link whether it still owns it. The text
 * conversions and the HRESULT mapping keep no state.
 */
#include "platform/odbc.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <locale.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>

// The functions below reinterpret char16_t buffers as SQLWCHAR; with a wider SQLWCHAR the lengths
// passed along with them would be wrong.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");

namespace platform {

// A driver connection, shared by the connection and its statements so that no statement handle
// outlives the connection it was allocated on.
struct odbc_link {
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  // A handle is listed here from its allocation until it is freed, so membership tells whether it
  // may still be passed to ODBC.
  std::vector<SQLHSTMT> statements;

  bool owns(SQLHSTMT h) const { return std::find(statements.begin(), statements.end(), h) != statements.end(); }
  // Does nothing for a handle that close has already freed, so a statement object may outlive
  // disconnect without a double free.
  void release(SQLHSTMT h) {
    auto it = std::find(statements.begin(), statements.end(), h);
    if (it == statements.end()) return;
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    statements.erase(it);
  }
  // Statements go first because SQLDisconnect drops those still allocated, which would leave
  // dangling handles in the list. With the list empty, owns answers false from here on. The
  // connection handle itself stays until the last holder of the link lets go.
  void close() {
    for (SQLHSTMT h : statements) SQLFreeHandle(SQL_HANDLE_STMT, h);
    statements.clear();
    if (connected) SQLDisconnect(dbc);
    connected = false;
  }
  ~odbc_link() {
    close();
    // ODBC refuses to free a handle that is still connected, hence the close before it. After a
    // failed connect there is nothing to disconnect and just this step does work.
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
};

namespace {

// The process's one ODBC 3 environment; null when the driver manager refuses.
SQLHENV environment() {
  // The initializer runs once even when threads arrive together, and its answer, a refusal
  // included, serves the later calls. The ODBC version has to be set before a connection handle
  // can be allocated from the environment.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      SQLFreeHandle(SQL_HANDLE_ENV, e);
      return SQLHENV(SQL_NULL_HENV);
    }
    return e;
  }();
  return env;
}

// ODBC declares input texts as non-const pointers, hence the cast. A view need not end in a zero,
// so callers pass its length along.
SQLWCHAR* wide(std::u16string_view s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s.data())); }

// Reads the records of a handle, numbered from 1, until there are no more or 99 are read. Call it
// before the next ODBC call on that handle, which discards them, and before the handle is freed.
void collect(SQLSMALLINT type, SQLHANDLE h, std::vector<odbc_diag>& out) {
  out.clear();
  for (SQLSMALLINT rec = 1; rec < 100; ++rec) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::u16string msg(1024, u'\0');
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, h, rec, state, &native, reinterpret_cast<SQLWCHAR*>(msg.data()),
                                  static_cast<SQLSMALLINT>(msg.size()), &len);
    // len counts the whole message without its terminator, so 1024 or more means it was cut: a
    // message of 1500 characters is read again into 1501 units.
    if (rc == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(msg.size())) {
      msg.assign(static_cast<size_t>(len) + 1, u'\0');
      rc = SQLGetDiagRecW(type, h, rec, state, &native, reinterpret_cast<SQLWCHAR*>(msg.data()),
                          static_cast<SQLSMALLINT>(msg.size()), &len);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    // Cuts the buffer down to the text. The last unit belongs to the terminator, and a negative
    // length counts as 0.
    msg.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), msg.size() - 1));
    odbc_diag d;
    for (SQLWCHAR c : state)
      if (c) d.state += static_cast<char>(c < 0x80 ? c : '?');
    d.native = native;
    d.message = std::move(msg);
    out.push_back(std::move(d));
  }
}

bool contains_nocase(const std::string& text, const char* word) { return strcasestr(text.c_str(), word) != nullptr; }

}  // namespace

// The SQLSTATE decides first, and the first match wins. Class 28 is tested on two characters, so
// 28000 and 28P01 both count as a refused login. Only states that cover several causes need a
// second look, 42000 at the native code and 08001 at the message.
int32_t odbc_hresult(const odbc_diag& d) {
  const std::string& s = d.state;
  if (s.size() >= 2 && s[0] == '2' && s[1] == '8') return ODBC_E_LOGON;
  // psqlODBC has the server cancel a statement past its time-out (query_canceled).
  if (s == "HYT00" || s == "57014") return ODBC_E_TIMEOUT;
  if (s == "42501") return ODBC_E_PERMISSION;
  // SQL Server (through FreeTDS) reports missing rights as 42000 with its own error numbers.
  if (s == "42000" && (d.native == 229 || d.native == 230 || d.native == 262 || d.native == 297 ||
                       d.native == 300 || d.native == 916))
    return ODBC_E_PERMISSION;
  // psqlODBC reports a refused login as 08001 with libpq's text (the server's 28P01 is not passed on).
  if (s == "08001") {
    // strcasestr searches bytes, so the message is narrowed first. A message with none of these
    // phrases ends as ODBC_E_FAIL.
    std::string text = odbc_narrow(d.message);
    if (contains_nocase(text, "password authentication failed") || contains_nocase(text, "no password supplied") ||
        contains_nocase(text, "authentication failed for user"))
      return ODBC_E_LOGON;
  }
  return ODBC_E_FAIL;
}

// Decodes one sequence at a time. A bad sequence costs just its first byte, which becomes the
// character of the same value, and decoding resumes at the next byte: C3 A9 gives U+00E9, and so
// does a lone E9 at the end.
odbc_wtext odbc_widen(std::string_view utf8) {
  odbc_wtext out;
  // No sequence yields more UTF-16 units than it has bytes (four bytes give two), so this
  // reservation is enough and the text is not copied while it grows.
  out.reserve(utf8.size());
  auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  auto* end = p + utf8.size();
  while (p < end) {
    uint32_t c = *p, cp = c;
    size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n > 0 && static_cast<size_t>(end - p) >= n;
    if (ok && n > 1) {
      // Keeps the payload bits of the first byte: five for a two-byte sequence, four for three,
      // three for four. For C3 A9 that is 3, and (3 << 6) | 0x29 is 0xE9.
      cp = c & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (p[k] & 0x3F);
      }
      // The smallest code point each length may carry, indexed by n. It rejects overlong forms: C0
      // 80 decodes to 0, below 0x80, and so comes out as U+00C0 and U+0080.
      static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      n = 1;
      cp = c;  // Latin-1
    }
    p += n;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200
      // give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string odbc_narrow(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate forms a pair only when a low one follows, and the extra step of i then
    // skips that low one. D83D DE00 becomes 0x1F600, written as F0 9F 98 80.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// ---- Connections -----------------------------------------------------------------------------------

odbc_connection::odbc_connection() = default;
odbc_connection::~odbc_connection() { disconnect(); }

bool odbc_connection::connected() const { return link_ && link_->connected; }

void odbc_connection::disconnect() {
  // Dropping the pointer alone would not be enough: statements may share the link and would keep
  // the connection open.
  if (link_) link_->close();
  link_.reset();
}

bool odbc_connection::connect(std::u16string_view connection_string, uint32_t login_timeout) {
  // An open connection is given up even when the new attempt then fails.
  disconnect();
  diag_.clear();
  // The length travels as a SQLSMALLINT, whose largest value is 32767.
  if (connection_string.size() > 32767) {
    diag_.push_back({"HY090", 0, u"The connection string is too long."});
    return false;
  }
  SQLHENV env = environment();
  // Stays local until the connection stands, so on each early return its destructor frees the
  // handle and link_ remains null.
  auto link = std::make_shared<odbc_link>();
  // For a driver without wide calls (libsqliteodbc) the driver manager converts texts with the
  // character set of the locale it finds when the connection handle is made: UTF-8 for this thread
  // meanwhile, as the system's 8-bit texts are, not the C locale's (which corrupts them).
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(nullptr);
  SQLRETURN made = env == SQL_NULL_HENV ? SQL_ERROR : SQLAllocHandle(SQL_HANDLE_DBC, env, &link->dbc);
  if (utf8) {
    // The thread's earlier locale goes back first, because a locale still in use must not be
    // freed.
    uselocale(previous);
    freelocale(utf8);
  }
  if (!SQL_SUCCEEDED(made)) {
    link->dbc = SQL_NULL_HDBC;
    diag_.push_back({"HY001", 0, u"The ODBC environment could not be made."});
    return false;
  }
  // A login time-out has to be set before connecting to have an effect on it.
  if (login_timeout)
    SQLSetConnectAttrW(link->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(login_timeout)), 0);
  // The driver may keep the string's bytes in its own buffers; ours are wiped by the caller.
  SQLRETURN rc = SQLDriverConnectW(link->dbc, nullptr, wide(connection_string),
                                   static_cast<SQLSMALLINT>(connection_string.size()),
                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // This includes SQL_SUCCESS_WITH_INFO, so warnings stay readable after a connect that returns
  // true.
  if (rc != SQL_SUCCESS) collect(SQL_HANDLE_DBC, link->dbc, diag_);
  if (!SQL_SUCCEEDED(rc)) {
    if (diag_.empty()) diag_.push_back({"HY000", 0, u"The driver refused the connection."});
    return false;
  }
  link->connected = true;
  link_ = std::move(link);
  return true;
}

// ---- Statements ------------------------------------------------------------------------------------

odbc_statement::odbc_statement(odbc_connection& connection) : link_(connection.link_) {}

odbc_statement::~odbc_statement() {
  if (link_ && handle_) link_->release(handle_);
}

// Works on a fresh handle each time, which discards the earlier result set. Whichever step fails,
// columns() is 0 afterwards. A handle that failed stays registered until the next execute, the
// destructor or a disconnect frees it.
bool odbc_statement::execute(std::u16string_view text, uint32_t timeout_seconds) {
  diag_.clear();
  names_.clear();
  binary_.clear();
  // A statement made before its connection was opened holds a null link, and one made before a
  // reconnect holds the closed link; neither picks up the new connection.
  if (!link_ || !link_->connected || (handle_ && !link_->owns(handle_))) {
    diag_.push_back({"08003", 0, u"The connection is not open."});
    return false;
  }
  if (handle_) {
    link_->release(handle_);
    handle_ = nullptr;
  }
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc, &h))) {
    collect(SQL_HANDLE_DBC, link_->dbc, diag_);
    if (diag_.empty()) diag_.push_back({"HY001", 0, u"No statement could be made on the connection."});
    return false;
  }
  // Registered before any later step can fail, so release or close will find the handle on
  // whichever path this function returns.
  link_->statements.push_back(h);
  handle_ = h;
  SQLSetStmtAttrW(h, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0);
  SQLSetStmtAttrW(h, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
  if (timeout_seconds)
    SQLSetStmtAttrW(h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(timeout_seconds)),
                    0);
  if (text.size() > 0x7FFFFFFF) {
    diag_.push_back({"HY090", 0, u"The statement is too long."});
    return false;
  }
  SQLRETURN rc = SQLExecDirectW(h, wide(text), static_cast<SQLINTEGER>(text.size()));
  // SQL_NO_DATA is ODBC 3's answer to an UPDATE or DELETE that touched no row, so it counts as a
  // statement that ran.
  if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) collect(SQL_HANDLE_STMT, h, diag_);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    if (diag_.empty()) diag_.push_back({"HY000", 0, u"The statement failed."});
    return false;
  }
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(h, &n))) n = 0;
  for (SQLSMALLINT c = 1; c <= n; ++c) {
    std::u16string name(1024, u'\0');
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN d = SQLDescribeColW(h, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLWCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), &len, &type, &size, &digits, &nullable);
    // The same second read as in collect, for a name of 1024 characters or more. The upper bound
    // keeps len + 1 within a SQLSMALLINT.
    if (d == SQL_SUCCESS_WITH_INFO && len >= static_cast<SQLSMALLINT>(name.size()) && len < 32767) {
      name.assign(static_cast<size_t>(len) + 1, u'\0');
      d = SQLDescribeColW(h, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLWCHAR*>(name.data()),
                          static_cast<SQLSMALLINT>(name.size()), &len, &type, &size, &digits, &nullable);
    }
    if (!SQL_SUCCEEDED(d)) {
      collect(SQL_HANDLE_STMT, h, diag_);
      names_.clear();
      binary_.clear();
      return false;
    }
    name.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(len, 0)), name.size() - 1));
    names_.push_back(std::move(name));
    binary_.push_back(type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY);
  }
  // Until the first fetch, each column reads as null with an empty text.
  null_.assign(names_.size(), true);
  text_.assign(names_.size(), std::u16string());
  return true;
}

int odbc_statement::fetch() {
  if (!link_ || !handle_ || !link_->owns(handle_)) {
    diag_.clear();
    diag_.push_back({"08003", 0, u"The connection is not open."});
    return -1;
  }
  // Without a result set there is no cursor, and SQLFetch would report a sequence error instead of
  // the end of the rows.
  if (names_.empty()) return 0;
  SQLRETURN rc = SQLFetch(static_cast<SQLHSTMT>(handle_));
  if (rc == SQL_NO_DATA) return 0;
  if (!SQL_SUCCEEDED(rc)) {
    collect(SQL_HANDLE_STMT, handle_, diag_);
    if (diag_.empty()) diag_.push_back({"HY000", 0, u"The row could not be fetched."});
    return -1;
  }
  return read_row() ? 1 : -1;
}

// Fills null_ and text_ for the row the cursor is on. Columns are read in ascending order because
// ODBC drivers need not support SQLGetData in another order. When it returns false, the arrays may
// hold a mix of this row and the one before.
bool odbc_statement::read_row() {
  SQLHSTMT h = static_cast<SQLHSTMT>(handle_);
  constexpr size_t chunk = 2048;                       // SQLWCHARs per read, the terminator included
  constexpr size_t most = size_t{16} << 20;            // a value's text is cut at 16 M characters
  SQLWCHAR buf[chunk];
  for (size_t i = 0; i < names_.size(); ++i) {
    SQLUSMALLINT col = static_cast<SQLUSMALLINT>(i + 1);
    std::u16string& text = text_[i];
    text.clear();
    null_[i] = false;
    SQLLEN ind = 0;
    if (binary_[i]) {
      // Only the indicator is of use here, to tell null from a value. The bytes read are discarded
      // and the text stays empty.
      unsigned char probe[16];
      SQLRETURN rc = SQLGetData(h, col, SQL_C_BINARY, probe, sizeof probe, &ind);
      if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
        collect(SQL_HANDLE_STMT, h, diag_);
        return false;
      }
      null_[i] = SQL_SUCCEEDED(rc) && ind == SQL_NULL_DATA;
      continue;
    }
    for (;;) {
      // Repeated calls for one column continue where the last one stopped, and SQL_NO_DATA says
      // that nothing is left.
      SQLRETURN rc = SQLGetData(h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) {
        collect(SQL_HANDLE_STMT, h, diag_);
        if (diag_.empty()) diag_.push_back({"HY000", 0, u"The value could not be read."});
        return false;
      }
      if (ind == SQL_NULL_DATA) {
        null_[i] = true;
        break;
      }
      // ind is the number of bytes that were left before this read. With 5000 characters it is
      // 10000, then 5906, then 1812 against a buffer of 4096, so the parts are 2047, 2047 and 906
      // characters. A cut part gives one unit of the buffer to the terminator.
      bool whole = ind != SQL_NO_TOTAL && static_cast<size_t>(ind) < sizeof buf;
      size_t got = whole ? static_cast<size_t>(ind) / sizeof(SQLWCHAR) : chunk - 1;
      text.append(reinterpret_cast<const char16_t*>(buf), got);
      // The limit is tested after appending, so a cut value can run past it by less than one part.
      if (whole || rc == SQL_SUCCESS || text.size() >= most) break;
    }
  }
  return true;
}

}  // namespace platform
