// <fmt/core.h> with the formatting engine declared as instantiated in libfmt.
//
// fmt 9 (Debian 12) lacks the explicit instantiation declaration of detail::vformat_to<char> that
// fmt 10 added: every file that formats emitted its own copy of the whole engine (integer, float
// and pointer writers, Dragonbox), most of a sanitized compile of a file that logs. libfmt.so.9
// exports this instantiation, so the files call it instead. Found before the system's folder
// (kx.cmake); the engine's behaviour is the library's either way.
#pragma once

#include_next <fmt/core.h>

#if FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to<char>(buffer<char>&, basic_string_view<char>,
                                              basic_format_args<FMT_BUFFER_CONTEXT(type_identity_t<char>)>,
                                              locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
