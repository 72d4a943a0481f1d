// The machine name scm_open_target (base/service_control.h) opens for a non-empty target, as "\\"
// and a name: a dotted IPv4 address becomes the name its reverse look-up gives when this process
// runs outside any login session (as a service does); any other text stays as given. A name DNS
// does not know is found by the RPC tools themselves (see resolve_host for this process's own look-
// ups: the resolver, then a NetBIOS name query for a single-label name, platform/name_resolution.h).
#pragma once

#include <string>
#include <string_view>

std::string scm_target_name(std::string_view machine);
