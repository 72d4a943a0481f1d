// The operating-system name of a device from its SNMP enterprise number and system description:
// the first test of the vendor's rows that holds decides; no row, or none holding, gives "".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vhd {

// `description` already trimmed and non-empty.
std::string OperatingSystemName(int32_t vendor, std::string_view description);

}  // namespace vhd
