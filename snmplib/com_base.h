// The COM shape the SNMP library keeps on Linux: GUIDs, IUnknown (QueryInterface by IID, reference
// counts), creation by CLSID and the holder of a counted interface pointer.
//
// Interfaces are plain C++ abstract classes; texts are UTF-8 std::string, VARIANT_BOOL is bool, DATE
// an OLE automation date (double). Out pointers of a successful call carry a reference the caller
// releases. Objects are thread-safe in their counts; what else a class guards, its header says.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "snmplib/ref_ptr.h"

namespace snmplib {

using platform::HRESULT;

struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const GUID& o) const;
};
std::string guid_text(const GUID& g);  // "{378F63D8-D085-4620-BD7A-22B872FFC061}"

inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
 public:
  static constexpr GUID iid = IID_IUnknown;
  // S_OK with a new reference in *out, or E_NOINTERFACE (out null); E_POINTER for a null out.
  virtual HRESULT QueryInterface(const GUID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// CoCreateInstance for the library's six classes: REGDB_E_CLASSNOTREG (0x80040154) for any other
// CLSID, E_NOINTERFACE when the class lacks the interface, E_POINTER for a null out.
HRESULT CreateInstance(const GUID& clsid, const GUID& iid, void** out);

// Typed forms of QueryInterface and CreateInstance: the interface type names its IID (T::iid).
template <class T>
ref_ptr<T> query(IUnknown* from) {
  void* out = nullptr;
  if (!from || from->QueryInterface(T::iid, &out) != platform::S_OK) return {};
  return ref_ptr<T>::adopt(static_cast<T*>(out));
}
template <class T>
ref_ptr<T> create(const GUID& clsid) {
  void* out = nullptr;
  if (CreateInstance(clsid, T::iid, &out) != platform::S_OK) return {};
  return ref_ptr<T>::adopt(static_cast<T*>(out));
}

// The reference count of one object with several interfaces.
#define SNMPLIB_REFCOUNTED                                    \
 public:                                                      \
  uint32_t AddRef() override { return uint32_t(++refs_); }    \
  uint32_t Release() override {                               \
    int32_t n = --refs_;                                      \
    if (n == 0) delete this;                                  \
    return uint32_t(n);                                       \
  }                                                           \
                                                              \
 private:                                                     \
  std::atomic<int32_t> refs_{1};

}  // namespace snmplib
