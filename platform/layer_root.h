// The folder that holds the platform layer's machine-wide state: the registry store, the local
// service database and the named kernel objects shared between programs.
//
// KX_PLATFORM_ROOT when set, else /var/lib/kestrix. Tests root it in a temporary folder with
// set_layer_root before they use any of that state. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

std::string layer_root();
void set_layer_root(std::string folder);

// Creates `folder` and its parents with the given mode (0700 unless told), each folder it makes
// flushed into its parent; answers a Windows error.
uint32_t make_private_folder(const std::string& folder, unsigned mode = 0700);

}  // namespace platform
