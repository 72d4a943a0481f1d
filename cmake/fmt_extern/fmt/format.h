// <fmt/format.h> after this folder's <fmt/core.h> (see there): the system's format.h includes
// its own core.h by a relative name, which would pass it by.
#pragma once

#include <fmt/core.h>

#include_next <fmt/format.h>
