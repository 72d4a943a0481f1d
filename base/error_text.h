// Message texts of Windows error numbers, in the forms the service's log lines use.
// Stateless; thread-safe.
#pragma once

#include <cstdint>
#include <string>

// "<message> (0x<code in hex>)", or the empty text when the number has no message.
std::string win32_error_text(uint32_t code);
// win32_error_text of the calling thread's last error (platform::last_error).
std::string last_error_text();
