// <nlohmann/json.hpp> with its value type, parser and serializer declared as instantiated once, in
// cmake/json_instances.cpp (library kx_json).
//
// Each file that parsed or wrote JSON compiled its own copy of them, under the sanitizers up to a
// third of a test file's compile. Same code either way: the library's instantiations are made from
// this very header with the same flags. Iterators stay implicit (they cannot be instantiated whole).
#pragma once

#include_next <nlohmann/json.hpp>

#include <string>

NLOHMANN_JSON_NAMESPACE_BEGIN
extern template class basic_json<>;
namespace detail {
extern template class serializer<basic_json<>>;
extern template class lexer<basic_json<>, iterator_input_adapter<const char*>>;
extern template class parser<basic_json<>, iterator_input_adapter<const char*>>;
extern template class lexer<basic_json<>, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<basic_json<>, iterator_input_adapter<std::string::const_iterator>>;
extern template class lexer<basic_json<>, input_stream_adapter>;
extern template class parser<basic_json<>, input_stream_adapter>;
extern template class json_sax_dom_parser<basic_json<>>;
extern template class json_sax_dom_callback_parser<basic_json<>>;
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
