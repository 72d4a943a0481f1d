// The instantiations cmake/json_extern/nlohmann/json.hpp declares.
#include <nlohmann/json.hpp>

// Each instantiation here answers an extern template declaration in the header, which stops
// including files from generating that code themselves. Keep both lists alike: a specialization
// declared there but dropped here leaves its users with unresolved symbols at link time.
NLOHMANN_JSON_NAMESPACE_BEGIN
template class basic_json<>;
namespace detail {
template class serializer<basic_json<>>;
template class lexer<basic_json<>, iterator_input_adapter<const char*>>;
template class parser<basic_json<>, iterator_input_adapter<const char*>>;
template class lexer<basic_json<>, iterator_input_adapter<std::string::const_iterator>>;
template class parser<basic_json<>, iterator_input_adapter<std::string::const_iterator>>;
template class lexer<basic_json<>, input_stream_adapter>;
template class parser<basic_json<>, input_stream_adapter>;
template class json_sax_dom_parser<basic_json<>>;
template class json_sax_dom_callback_parser<basic_json<>>;
}  // namespace detail
NLOHMANN_JSON_NAMESPACE_END
