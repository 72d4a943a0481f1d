// ADO connection strings turned into ODBC ones: the provider of an OLE DB string names the ODBC
// driver that stands in for it here, and its keywords are renamed for that driver.
//
// Parsing follows the OLE DB rules the system writes strings by: pairs separated by ';', a name
// ends at the first single '=' ("==" is a literal '='), a value is either plain (trimmed of outer
// blanks), quoted with ' or " (the quote doubled inside), or in ODBC braces ('}' doubled inside).
// Names compare without case; a later pair of the same name replaces an earlier one.
//
// Provider names compare without case and without a trailing ".n" version. Written values that hold
// ';', '{', '}' or '=' or have outer blanks go in braces with '}' doubled, so no value can add an
// attribute. Every copy of a value is wiped with zero bytes before it is freed, the answer with its
// record. Stateless and thread-safe.
#pragma once

#include <string.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Zeroes what it frees, so no copy of a secret stays behind in freed memory, also when a string
// grows or a vector moves its items.
template <class T>
struct odbc_zeroing_allocator {
  using value_type = T;
  odbc_zeroing_allocator() = default;
  template <class U>
  odbc_zeroing_allocator(const odbc_zeroing_allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept {
    explicit_bzero(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const odbc_zeroing_allocator<U>&) const { return true; }
};

using odbc_text = std::basic_string<char, std::char_traits<char>, odbc_zeroing_allocator<char>>;
using odbc_wtext = std::basic_string<char16_t, std::char_traits<char16_t>, odbc_zeroing_allocator<char16_t>>;

// Overwrites a text's whole buffer (the in-object one too) with zeros and empties it.
void odbc_wipe(odbc_text& s) noexcept;
void odbc_wipe(odbc_wtext& s) noexcept;

struct odbc_pair {
  odbc_text name, value;
  odbc_pair() = default;
  odbc_pair(odbc_pair&&) = default;
  odbc_pair& operator=(odbc_pair&&) = default;
  ~odbc_pair();
};
using odbc_pairs = std::vector<odbc_pair, odbc_zeroing_allocator<odbc_pair>>;

// Parses an OLE DB connection string into `out` (replacing its contents). False for a pair
// without '=', an unterminated quote or brace, text after a closing quote, or an empty name.
bool odbc_parse_pairs(std::string_view text, odbc_pairs& out);

// The provider names and versions that map to a driver.
enum class odbc_provider { odbc, sqloledb, sybase, postgresql, unknown };
odbc_provider odbc_provider_of(std::string_view name);

enum class odbc_map_status { ok, bad_string, no_provider };

struct odbc_mapped {
  odbc_map_status status = odbc_map_status::ok;
  odbc_text odbc;          // the ODBC connection string, wiped with the record
  std::string provider;    // the provider as named ("MSDASQL" when none is)
  odbc_mapped() = default;
  odbc_mapped(odbc_mapped&&) = default;
  ~odbc_mapped();
};

// Maps an ADO connection string. A "Provider" pair of the string wins over `provider` (null or
// empty: none). With `user` non-null the credential's user and password replace any User ID and
// Password of the string; with "Integrated Security" and no credential the driver's default login
// (the service account's) applies.
odbc_mapped odbc_map_connection_string(std::string_view ado, const char* provider, const char* user,
                                       const char* password);

// Appends name=value; with the value in braces when it needs them.
void odbc_append_attribute(odbc_text& out, std::string_view name, std::string_view value);

}  // namespace platform
