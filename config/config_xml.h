// The installation's config.xml (server bindings, listeners, the TLS certificate, the report link
// port ...), read for the start-up, the listener passes and the login page. Its format belongs to
// its writer, the configuration tool.
#pragma once

#include "base/xml.h"

#include <string>

// Reads "config.xml" of the installation folder (the store root) whole and parses it. Null when the
// file is missing, shorter than its size said, or not well-formed; `why`, when given, then gets the
// reason for a person (the system's text, or what is wrong with the XML and where), else "". The
// caller owns the tree.
xml_ptr config_read_server_xml(std::string* why = nullptr);

// config.xml's full path on this machine, as messages name it.
std::string config_server_xml_file();
