// The installed database providers, in place of the OLE DB root enumerator and the ODBC
// installer's SQLGetInstalledDrivers.
//
// Providers are stood in for by unixODBC drivers (platform/odbc_connstr.h): a provider counts as
// installed when the driver it maps to is registered with unixODBC (odbcinst.ini, ODBCSYSINI
// honoured), and the ODBC bridge "MSDASQL" whenever the installer library loads. The installer
// library is loaded by name at first use and kept; without it nothing is listed. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The registered drivers' names, in the installer's order; false when the call is missing, fails,
// or the list passes the call's 64,512 bytes.
bool odbc_installed_drivers(std::vector<std::string>& out);

// The data sources the enumerator lists: one name per installed provider, in a fixed order.
// False when the enumerator cannot be made (no installer library).
bool oledb_source_names(std::vector<std::string>& out);

}  // namespace platform
