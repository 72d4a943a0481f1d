// CoCreateInstance for the engine's two classes, as a client process calls it.
//
// VHDiscoveryEngine: connects to the engine process's socket; when none serves it, reads the
// class's LocalServer32 (HKCU\Software\Classes, then the classes root; missing: 0x80040154), starts
// the service when the class's AppID names a LocalService, else the program detached with
// "-Embedding", and retries for at most 30 s (then 0x80080005). The object answered is a proxy: its
// calls go to the engine one at a time, and its sinks' notifications arrive on the proxy's reader
// thread, in order. When the engine process is gone, pending and later calls fail at once with
// 0x800706BA. VHDiscoveryNotify is the do-nothing sink, made in the calling process. Thread-safe.
#pragma once

#include "discoveryengine/engine_contract.h"

namespace vhd {

HRESULT CreateDiscoveryInstance(const GUID& clsid, const GUID& iid, void** out);

// Activation's wait for a starting engine (30 s unless told; tests shorten it).
void set_activation_wait_ms(uint32_t ms);

template <class T>
snmplib::ref_ptr<T> create_discovery_object(const GUID& clsid, HRESULT* hr = nullptr) {
  void* out = nullptr;
  const HRESULT r = CreateDiscoveryInstance(clsid, T::iid, &out);
  if (hr) *hr = r;
  return r == platform::S_OK ? snmplib::ref_ptr<T>::adopt(static_cast<T*>(out)) : snmplib::ref_ptr<T>();
}

}  // namespace vhd

namespace vhd {
// Calls a member of an activated engine by DISPID alone, as a late-bound client does; answers
// DISP_E_MEMBERNOTFOUND for ids that name no member (11 to 13 among them).
HRESULT CallEngineMember(IVHDiscoveryEngine* engine, uint32_t dispid);
}  // namespace vhd
