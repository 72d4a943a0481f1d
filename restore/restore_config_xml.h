// A backup's config.xml against this installation: what it holds, in words for the warnings page,
// and the certificate choice it may bring. A restored config.xml never names a web server
// certificate that the installation's store (.\config\certs) does not hold with its key: then the
// installation's own choice ("sslcertificate" of its config.xml, or none) takes the backup's place.
#pragma once

#include "base/xml.h"

#include <string>

namespace kxrestore {

// "web server bindings http://0.0.0.0:8080, https://0.0.0.0:443; address lockout: ...; web server
// certificate ...; report link port 13789".
std::string config_xml_contents(const xml_obj* doc);

// Fits the text of a backup's config.xml (`text`, replaced) to this installation. `note` gets a
// sentence when the certificate choice was kept ("" otherwise). False when the text is not XML.
bool fit_config_xml(std::string& text, std::string& note);

}  // namespace kxrestore
