// The WMI client's two records: `wmi_connection` connects to a namespace ("Root\CIMV2" here, or
// "\\host\Root\CIMV2") within a time budget, optionally with a stored credential's identity;
// `wmi_result` walks the instances a WQL query returns and reads their properties.
//
// Both keep the last HRESULT. Time-outs are always 0x80041069 (a slow target), 0x80041001 is a
// missing interface, 0x80041005 a property of the wrong type. A result keeps the connection's
// stopwatch and whole budget, so time before the query is not counted twice. Texts are UTF-8.
// Without WMI (the platform's default back end) every connect fails with 0x80040154.
// A record belongs to the thread that made it.
#pragma once

#include "base/qpc_stopwatch.h"
#include "platform/wbem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class cred_access;
class wmi_result;

class wmi_connection {
 public:
  wmi_connection() { init(); }
  ~wmi_connection() { release(); }
  wmi_connection(const wmi_connection&) = delete;
  wmi_connection& operator=(const wmi_connection&) = delete;

  // An empty record (no identity, nothing connected) with its stopwatch started.
  void init();
  void set_budget(uint32_t ms) { budget_ms_ = ms; }
  uint32_t budget() const { return budget_ms_; }
  // The identity of a credential: user, domain (may be empty) and password; the logon user text
  // is "domain\user", or the user alone without a domain.
  void set_identity(std::string_view domain, std::string_view user, std::string_view password);
  // set_identity from an open stored credential; its error code (0 done).
  int set_identity(cred_access& credential);
  bool has_identity() const { return credentials_; }

  // True when connected; false with the HRESULT kept (E_INVALIDARG for an empty path).
  bool connect(std::string_view path);
  // A new result, or null with the HRESULT kept. An empty query is never sent.
  std::unique_ptr<wmi_result> exec_query(std::string_view wql);
  // Releases the interfaces; wipes the identity strings with 0xFF before freeing them.
  void release();

  int32_t hresult() const { return hr_; }
  bool connected() const { return services_ != nullptr; }
  bool budget_used_up() const;

 private:
  bool fail(int32_t hr);

  std::unique_ptr<platform::wbem_locator> locator_;
  std::unique_ptr<platform::wbem_services> services_;
  bool credentials_ = false;
  std::u16string user_, domain_, password_, logon_user_;
  uint32_t budget_ms_ = 0;
  qpc_stopwatch clock_;
  int32_t hr_ = 0;
};

class wmi_result {
 public:
  wmi_result(std::unique_ptr<platform::wbem_enumerator> e, uint32_t budget_ms, const qpc_stopwatch& clock)
      : enumerator_(std::move(e)), budget_ms_(budget_ms), clock_(clock) {}

  // True when a next instance became current (the old one is released).
  bool next();
  // Walks the remaining instances, counting those whose "Name" is a text (has_total when one is
  // "_Total" in any case), then resets the enumeration: true when the walk ended and the reset
  // succeeded. A "Name" that is not a text stops the walk with 0x80041005.
  bool count_instances(uint32_t& count, bool& has_total);
  // Up to `count` further instances in one fetch that waits at most the rest of the budget: true
  // with them appended to `out` (`at_end` when the enumeration ended); a fetch that timed out
  // with some or none is no failure. False with the HRESULT kept on a failed fetch, and with
  // 0x80041069 when the budget was used up before it.
  bool next_batch(uint32_t count, std::vector<std::unique_ptr<platform::wbem_object>>& out, bool& at_end);

  // Typed reads of the current instance; false with the HRESULT kept. Strict reads refuse other
  // CIM types with 0x80041005; without the flag they convert as the strict ones do.
  bool get_int64(std::string_view name, int64_t& out, bool strict);
  bool get_int32(std::string_view name, int32_t& out, bool strict);
  bool get_int16(std::string_view name, int16_t& out);
  bool get_text(std::string_view name, std::string& out, bool strict);
  // A qualifier of the current instance as "true" or "false".
  bool get_bool_text(std::string_view qualifier, std::string& out);
  // The current instance's property names in order, the system ones left out when asked.
  bool property_names(bool non_system_only, std::vector<std::string>& out);

  platform::wbem_object* current() const { return current_.get(); }
  int32_t hresult() const { return hr_; }

 private:
  bool used_up() const { return clock_.elapsed_ms() >= budget_ms_; }
  uint32_t left_ms() const;
  // Next object of the enumeration under the budget; WBEM_S_NO_ERROR with `out` set, else false.
  bool fetch(std::unique_ptr<platform::wbem_object>& out);
  bool read(std::string_view name, platform::wbem_variant& v, int32_t& type);
  bool fail(int32_t hr);

  std::unique_ptr<platform::wbem_enumerator> enumerator_;
  std::unique_ptr<platform::wbem_object> current_;
  uint32_t budget_ms_;
  qpc_stopwatch clock_;
  int32_t hr_ = 0;
};

// UTF-8 form of a UTF-16 text; unpaired surrogates become U+FFFD.
std::string wmi_narrow(std::u16string_view text);
