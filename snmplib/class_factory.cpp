// Creation of the library's six classes by CLSID.
#include <cstdio>
#include <cstring>

#include "snmplib/request_objects.h"
#include "snmplib/session_handle.h"
#include "snmplib/snmp_control.h"

namespace snmplib {

bool GUID::operator==(const GUID& o) const {
  return data1 == o.data1 && data2 == o.data2 && data3 == o.data3 && std::memcmp(data4, o.data4, 8) == 0;
}

// The text is 38 characters: 32 hex digits, four dashes and two braces, so 40 bytes hold it with
// its terminator.
std::string guid_text(const GUID& g) {
  char b[40];
  std::snprintf(b, sizeof b, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return b;
}

namespace {

// On success QueryInterface raises the count to 2 and Release leaves 1, the caller's reference.
// When the interface is lacking, Release drops the count to 0 and frees the object, so the error
// path needs no cleanup.
template <class T>
HRESULT make(const GUID& iid, void** out) {
  T* object = new T;  // count 1, ours
  HRESULT hr = object->QueryInterface(iid, out);
  object->Release();
  return hr;
}

}  // namespace

// The out pointer is cleared before the lookup, so an unknown class leaves it null.
HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return platform::E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_SNMP) return make<CSNMP>(iid, out);
  if (clsid == CLSID_SNMPRequest) return make<CSNMPRequest>(iid, out);
  if (clsid == CLSID_OIDs) return make<COIDs>(iid, out);
  if (clsid == CLSID_OID) return make<COID>(iid, out);
  if (clsid == CLSID_SNMPReply) return make<CSNMPReply>(iid, out);
  if (clsid == CLSID_V3SessionHandle) return make<CV3SessionHandle>(iid, out);
  return platform::REGDB_E_CLASSNOTREG;
}

}  // namespace snmplib
