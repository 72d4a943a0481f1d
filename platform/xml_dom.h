// An XML DOM in place of MSXML's DOMDocument, on libxml2: parse from text or file, XPath selection,
// attributes by index, element building and serialisation.
//
// Parsing never touches the network, never loads or expands external entities and refuses any
// document carrying a DTD. A failed parse keeps its error (libxml2's code, reason, line, column and
// the 0-based byte position in the text). Serialised text is UTF-8 without an XML declaration; a
// quote or apostrophe inside a value is written as &#34; or &#39;, never as a named entity, since the
// system's own XML reader takes named entities as text. Nodes are views into their document and live
// as long as it does. One document per thread at a time; separate documents are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct xml_parse_error {
  int32_t code = 0;  // 0: no error
  std::string reason;
  long line = 0;
  long line_pos = 0;
  long file_pos = 0;
};

class xml_dom_node {
 public:
  xml_dom_node() = default;
  explicit xml_dom_node(void* node) : node_(node) {}
  explicit operator bool() const { return node_ != nullptr; }

  // The first match, or a null node (also for a null node or an XPath that does not compile).
  xml_dom_node select_single(std::string_view xpath) const;
  // Every match in document order; empty for a null node or a bad XPath.
  std::vector<xml_dom_node> select_nodes(std::string_view xpath) const;

  size_t attribute_count() const;
  std::string attribute_name(size_t i) const;
  std::string attribute_value(size_t i) const;
  // The value of the attribute named exactly so; empty when missing.
  std::string attribute(std::string_view name) const;
  std::string name() const;

  // These throw std::logic_error on a null node.
  void set_attribute(std::string_view name, std::string_view value);
  xml_dom_node append_child(std::string_view name);
  void set_text(std::string_view text);
  // Appends a deep copy of `source` (of any document) as the last child; its wrapper.
  xml_dom_node append_copy(const xml_dom_node& source);

  xml_dom_node first_child() const;
  // The text of the node and its descendants; empty for a null node.
  std::string text() const;
  // The node serialised; empty for a null node.
  std::string xml() const;

 private:
  void* node_ = nullptr;  // xmlNodePtr
};

class xml_dom_document {
 public:
  xml_dom_document();
  ~xml_dom_document();
  xml_dom_document(const xml_dom_document&) = delete;
  xml_dom_document& operator=(const xml_dom_document&) = delete;

  // Replace the document by the parsed text; false (document empty) with parse_error() set.
  bool load_text(std::string_view text);
  // Reads the file (designed path) and parses it; a missing file is a failed parse.
  bool load_file(std::string_view path);
  // Writes the serialised document (temporary file, then rename, mode 0600) to `path`, or to the file
  // it was loaded from when `path` is empty. False with last_error set.
  bool save(std::string_view path = {}) const;

  // A new empty document with a root element of that name.
  xml_dom_node create_root(std::string_view name);
  xml_dom_node document_element() const;
  std::string xml() const;
  const xml_parse_error& parse_error() const { return error_; }

 private:
  void* doc_ = nullptr;  // xmlDocPtr
  std::string loaded_from_;
  xml_parse_error error_;
};

}  // namespace platform
