// Names of the SOAP status service of this system's web server, shared by the server that
// publishes it and by the monitor that asks another installation through it: the schema namespace
// (also the prefix of every SOAPAction value), the service path and its action table.
// Constants only.
#pragma once

#define KX_SOAP_NAMESPACE "http://kestrix.invalid/soap/"

inline constexpr const char kx_soap_namespace[] = KX_SOAP_NAMESPACE;
inline constexpr const char kx_soap_status_path[] = "/soap/status.asmx";

// SOAPAction values of the status service, quoted, in the order of its action table.
inline constexpr const char* kx_soap_status_actions[] = {
    "\"" KX_SOAP_NAMESPACE "GetGroups\"",
    "\"" KX_SOAP_NAMESPACE "GetGroup\"",
    "\"" KX_SOAP_NAMESPACE "GetMonitors\"",
    "\"" KX_SOAP_NAMESPACE "GetMonitor\"",
};
enum : unsigned { KX_SOAP_GET_GROUPS = 0, KX_SOAP_GET_GROUP = 1, KX_SOAP_GET_MONITORS = 2, KX_SOAP_GET_MONITOR = 3 };
