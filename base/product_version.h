// The product's version, as the pages, the reports and the update check name it. The build's
// four-part id is the project version of CMakeLists.txt; the three-part text is what people read.
#pragma once

inline constexpr const char* kx_product_version = "11.2.0";
inline constexpr const char* kx_product_build = "11.2.0.1";
