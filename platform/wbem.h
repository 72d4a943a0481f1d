// WMI (WBEM) in place of the COM classes the WMI client was built on: a locator that connects to a
// namespace, services that run a query, an enumerator with a time-out, and class objects whose
// properties carry their CIM type, plus the VARIANT conversion the typed reads use.
//
// There is no WMI on Linux. The default back end fails locator creation with REGDB_E_CLASSNOTREG
// (0x80040154), what a Windows caller gets when the WMI classes are missing; it touches nothing else.
// Tests install their own locator factory behind this seam. Results are HRESULTs. Objects belong to
// the thread that made them; the factory setter is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace platform {

inline constexpr int32_t WBEM_S_NO_ERROR = 0;
inline constexpr int32_t WBEM_S_FALSE = 1;
inline constexpr int32_t WBEM_S_TIMEDOUT = 0x40004;
inline constexpr int32_t WBEM_E_FAILED = static_cast<int32_t>(0x80041001);
inline constexpr int32_t WBEM_E_NOT_FOUND = static_cast<int32_t>(0x80041002);
inline constexpr int32_t WBEM_E_TYPE_MISMATCH = static_cast<int32_t>(0x80041005);
inline constexpr int32_t WBEM_E_INVALID_PARAMETER = static_cast<int32_t>(0x80041008);
inline constexpr int32_t WBEM_E_CALL_CANCELLED = static_cast<int32_t>(0x80041069);
inline constexpr int32_t DISP_E_TYPEMISMATCH = static_cast<int32_t>(0x80020005);
inline constexpr int32_t DISP_E_BADVARTYPE = static_cast<int32_t>(0x80020008);
inline constexpr int32_t DISP_E_OVERFLOW = static_cast<int32_t>(0x8002000A);

inline constexpr int32_t WBEM_FLAG_RETURN_IMMEDIATELY = 0x10;
inline constexpr int32_t WBEM_FLAG_CONNECT_USE_MAX_WAIT = 0x80;

enum cim_type : int32_t {
  CIM_SINT16 = 2,
  CIM_SINT32 = 3,
  CIM_STRING = 8,
  CIM_BOOLEAN = 11,
  CIM_SINT8 = 16,
  CIM_UINT8 = 17,
  CIM_UINT16 = 18,
  CIM_UINT32 = 19,
  CIM_SINT64 = 20,
  CIM_UINT64 = 21,
  CIM_DATETIME = 101,
};

enum variant_type : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
};

// A VARIANT of the types WMI delivers for the CIM types above. Signed types and VT_BOOL (-1 true,
// 0 false) hold `i`, unsigned types `u`, VT_BSTR `s` (UTF-16).
struct wbem_variant {
  uint16_t vt = VT_EMPTY;
  int64_t i = 0;
  uint64_t u = 0;
  std::u16string s;

  static wbem_variant of_int(uint16_t vt, int64_t v);
  static wbem_variant of_uint(uint16_t vt, uint64_t v);
  static wbem_variant of_text(std::u16string v);
  static wbem_variant of_bool(bool v);
  static wbem_variant null();
};

// VariantChangeType: S_OK (0), DISP_E_TYPEMISMATCH (null, or a text that is no number or truth
// value), DISP_E_OVERFLOW (out of the target's range) or DISP_E_BADVARTYPE (a target not listed).
int32_t variant_change_type(const wbem_variant& in, uint16_t vt, wbem_variant& out);

// IWbemClassObject: a class or instance.
class wbem_object {
 public:
  virtual ~wbem_object() = default;
  // The property's value and CIM type; WBEM_E_NOT_FOUND for an unknown name.
  virtual int32_t get(std::string_view name, wbem_variant& value, int32_t& type) = 0;
  // A qualifier of the object (through its qualifier set); WBEM_E_NOT_FOUND when absent.
  virtual int32_t get_qualifier(std::string_view name, wbem_variant& value) = 0;
  // The names of its properties in order (BeginEnumeration and Next); with `non_system_only` the
  // system properties ("__CLASS", ...) are left out.
  virtual int32_t property_names(bool non_system_only, std::vector<std::string>& out) = 0;
};

// IEnumWbemClassObject, one object at a time.
class wbem_enumerator {
 public:
  virtual ~wbem_enumerator() = default;
  // WBEM_S_NO_ERROR with `out` set; WBEM_S_FALSE at the end; WBEM_S_TIMEDOUT when nothing came
  // within timeout_ms; a failure HRESULT.
  virtual int32_t next(uint32_t timeout_ms, std::unique_ptr<wbem_object>& out) = 0;
  // Up to `count` objects within timeout_ms in all, appended to `out` whatever the answer:
  // WBEM_S_NO_ERROR when all came, WBEM_S_FALSE at the end, WBEM_S_TIMEDOUT when fewer came in
  // time, or a failure. The base form asks next() for one object at a time.
  virtual int32_t next_batch(uint32_t timeout_ms, uint32_t count, std::vector<std::unique_ptr<wbem_object>>& out);
  virtual int32_t reset() = 0;
};

// IWbemServices of one namespace.
class wbem_services {
 public:
  virtual ~wbem_services() = default;
  virtual int32_t exec_query(std::string_view language, std::string_view query, int32_t flags,
                             std::unique_ptr<wbem_enumerator>& out) = 0;
};

// IWbemLocator. user and password are null without credentials.
class wbem_locator {
 public:
  virtual ~wbem_locator() = default;
  virtual int32_t connect_server(std::string_view path, const std::u16string* user, const std::u16string* password,
                                 int32_t flags, std::unique_ptr<wbem_services>& out) = 0;
};

// CoCreateInstance of the locator class.
int32_t wbem_create_locator(std::unique_ptr<wbem_locator>& out);

using wbem_locator_factory = std::function<int32_t(std::unique_ptr<wbem_locator>& out)>;
// Replaces the back end behind wbem_create_locator; an empty function restores the default one.
void set_wbem_locator_factory(wbem_locator_factory factory);

}  // namespace platform
