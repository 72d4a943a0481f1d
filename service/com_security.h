// COM initialisation of a thread and the registry integer reader it uses.
//
// COM has no meaning on this platform: com_init_secure answers success and does nothing else (it
// keeps the process-wide count of its calls); com_uninit undoes nothing. Both are thread-safe.
// registry_read_int is the reader of the service's integer settings ("ComAuthLevel", "tlogcommit").
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string_view>

inline constexpr const char* kestrix_settings_key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrix\\Kestrix8";

// Sets `initialised` (COM would need undoing on this thread) and answers true.
bool com_init_secure(bool& initialised);
void com_uninit(bool initialised);

// A text beginning with "0x" (either case) is read as hexadecimal, another text as decimal; a
// 4-byte DWORD is returned as it is; a missing value, a text of more than 127 bytes or any other
// type gives `def`.
uint32_t registry_read_int(const platform::reg_key& key, std::string_view name, uint32_t def);
