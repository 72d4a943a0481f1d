// The FTP user-experience probe (type 19): logs in (a stored credential released for clear text,
// or anonymously), retrieves one file in binary mode, passive or active, and checks that it still
// has the CRC-32 and size sampled when the monitor was set up ("nv/crcid", "nv/filesize").
//
// A transfer fills the result buffer with five entries on success: {0, 1.0}, {2, elapsed ms from
// before the connection to the end of the transfer}, {6, kilobytes per transfer second}, {8, bytes},
// {7, CRC register} (reflected CRC-32, register from 0xFFFFFFFF, no final inversion, kept as its
// unsigned value); a failure writes the usual {0, 0.0}, {1, code}. More than 32 MiB ends it (114).
//
// Passive mode connects to the control connection's peer with the port of the PASV reply (the
// reply's address is checked for form but not used: a server could aim the connection at any host);
// active mode listens on the control connection's local address. A path, user name or password with
// CR or LF is refused before it is sent (101 path, 106 login). Every path closes all sockets and
// wipes the secrets. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "config/monitor_result.h"

xml_ptr mon_ftpux_probe(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
// The edit page's "resampling the remote file's contents" (a monitor_page_test): "crcid" (signed
// decimal), "filesize" and "kps" ("%.2f"), or "errorcode" and "errortext".
void mon_ftpux_sample_now(xml_ptr& settings, int32_t maxtest, xml_ptr& out);

void mon_ftpux_transfer_passive(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);
void mon_ftpux_transfer_active(xml_ptr& settings, int32_t maxtest, monitor_result_buffer& result);

// The data port of a PASV reply: the six numbers after the first "(", separated by "," and closed
// by ")", each taken as a byte. False for any other form.
bool ftp_parse_pasv(const std::string& reply, uint32_t (&numbers)[6], uint16_t& port);

// The password of the anonymous login.
inline constexpr const char* ftp_anonymous_password = "kxservice@monitor.invalid";
