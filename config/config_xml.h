// The installation's config.xml (server bindings, listeners, the TLS certificate, the report link
// port ...), read for the start-up, the listener passes and the login page. Its format belongs to
// its writer, the configuration tool.
#pragma once

#include "base/xml.h"

// Reads "config.xml" of the installation folder (the store root) whole and parses it. Null when the
// file is missing, shorter than its size said, or not well-formed. The caller owns the tree.
xml_ptr config_read_server_xml();
