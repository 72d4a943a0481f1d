// The session's view state as a JSON value (tree_to_json), for the script-driven pages. Posted
// secrets never leave: the six secret values of every "init" element and the credential wizard's
// secret values below "cred/nv" are left out.
//
// Takes the configuration read lock itself.
#pragma once

#include <nlohmann/json.hpp>

class kx6_viewstate_obj;

nlohmann::json& viewstate_to_json(nlohmann::json& out, kx6_viewstate_obj* session);
