/*
 * Parses, queries, edits and writes XML trees through libxml2. A document owns one tree and frees
 * it when it is reloaded, rebuilt or destroyed; nodes are bare pointers into that tree, so none
 * may be used afterwards. Loading drops the old tree first and then keeps either the new one or an
 * error. Readers answer a null node with an empty result, while the editing calls go through need,
 * which throws. Node and document output share one serialiser, and saving puts that text in a
 * temporary file which then replaces the target.
 */
#include "platform/xml_dom.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/errors.h"
#include "platform/paths.h"

namespace platform {

namespace {

xmlNodePtr as_node(void* p) { return static_cast<xmlNodePtr>(p); }

// Writes "&#34;"/"&#39;" for libxml2's named forms: a literal "&quot;" in a value is itself written
// as "&amp;quot;", so every "&quot;" of the output is one reference.
std::string numeric_quotes(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&quot;", "&#34;"},
                                 std::pair<std::string_view, std::string_view>{"&apos;", "&#39;"}}) {
    // The search goes on behind the replacement, so inserted text is never scanned again.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  }
  return s;
}

std::string serialise(xmlNodePtr node, xmlDocPtr doc) {
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return {};
  xmlSaveCtxtPtr ctx = xmlSaveToBuffer(buf, "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML);
  if (ctx) {
    // With a document the node argument is ignored, and callers pass null for it.
    if (doc)
      xmlSaveDoc(ctx, doc);
    else
      xmlSaveTree(ctx, node);
    // Closing flushes the pending output into the buffer, so it has to come before the content is
    // read.
    xmlSaveClose(ctx);
  }
  std::string out(reinterpret_cast<const char*>(xmlBufferContent(buf)), size_t(xmlBufferLength(buf)));
  xmlBufferFree(buf);
  // libxml2 ends a whole document with a newline but not a single node; dropping it makes both
  // forms end alike.
  if (doc && !out.empty() && out.back() == '\n') out.pop_back();
  return numeric_quotes(std::move(out));
}

long byte_position(std::string_view text, long line, long column) {
  long pos = 0;
  for (long l = 1; l < line && size_t(pos) < text.size(); ++pos)
    if (text[size_t(pos)] == '\n') ++l;
  pos += column > 0 ? column - 1 : 0;
  return std::min<long>(pos, long(text.size()));
}

xmlNodePtr need(void* p) {
  if (!p) throw std::logic_error("xml node is null");
  return as_node(p);
}

// Borrows the string's buffer. A temporary passed here lives until the end of the full expression,
// so the pointer is good for the libxml2 call it is written in and must not be stored.
const xmlChar* x(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

}  // namespace

// ---- nodes ----

std::vector<xml_dom_node> xml_dom_node::select_nodes(std::string_view xpath) const {
  std::vector<xml_dom_node> out;
  xmlNodePtr n = as_node(node_);
  if (!n || !n->doc) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(n->doc);
  if (!ctx) return out;
  // Relative paths start at this node: "item" finds its children, while "/item" starts from the
  // document's root.
  ctx->node = n;
  ctx->error = [](void*, xmlErrorPtr) {};  // a bad XPath selects nothing, silently
  const std::string expr(xpath);
  xmlXPathObjectPtr res = xmlXPathEvalExpression(x(expr), ctx);
  // An expression that yields a number, string or truth value, such as count(item), is not a node
  // set and gives an empty list.
  if (res && res->type == XPATH_NODESET && res->nodesetval)
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) out.emplace_back(res->nodesetval->nodeTab[i]);
  xmlXPathFreeObject(res);
  xmlXPathFreeContext(ctx);
  return out;
}

xml_dom_node xml_dom_node::select_single(std::string_view xpath) const {
  std::vector<xml_dom_node> all = select_nodes(xpath);
  return all.empty() ? xml_dom_node() : all.front();
}

size_t xml_dom_node::attribute_count() const {
  size_t n = 0;
  // Only elements have an attribute list; other node kinds share just the leading fields of the
  // structure, so `properties` must not be read from them.
  if (xmlNodePtr e = as_node(node_); e && e->type == XML_ELEMENT_NODE)
    for (xmlAttrPtr a = e->properties; a; a = a->next) ++n;
  return n;
}

namespace {
xmlAttrPtr nth_attribute(void* node, size_t i) {
  xmlNodePtr e = as_node(node);
  if (!e || e->type != XML_ELEMENT_NODE) return nullptr;
  // Steps i links along the list; an index past the end runs into the null and is returned as
  // such.
  xmlAttrPtr a = e->properties;
  while (a && i--) a = a->next;
  return a;
}
std::string attr_value(xmlAttrPtr a) {
  if (!a) return {};
  // The last argument has entity references in the value replaced by their text. An attribute with
  // an empty value may give null here, which becomes "".
  xmlChar* v = xmlNodeListGetString(a->doc, a->children, 1);
  std::string out = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return out;
}
}  // namespace

std::string xml_dom_node::attribute_name(size_t i) const {
  xmlAttrPtr a = nth_attribute(node_, i);
  return a ? reinterpret_cast<const char*>(a->name) : "";
}

std::string xml_dom_node::attribute_value(size_t i) const { return attr_value(nth_attribute(node_, i)); }

std::string xml_dom_node::attribute(std::string_view name) const {
  // libxml2 keeps a bound namespace prefix apart from the name, so x:id answers to "id"; the first
  // match wins.
  for (size_t i = 0, n = attribute_count(); i < n; ++i)
    if (attribute_name(i) == name) return attribute_value(i);
  return {};
}

std::string xml_dom_node::name() const {
  xmlNodePtr n = as_node(node_);
  return n && n->name ? reinterpret_cast<const char*>(n->name) : "";
}

void xml_dom_node::set_attribute(std::string_view name, std::string_view value) {
  // Overwrites an existing attribute of that name. The value is given raw, since escaping happens
  // when the tree is serialised.
  xmlSetProp(need(node_), x(std::string(name)), x(std::string(value)));
}

xml_dom_node xml_dom_node::append_child(std::string_view name) {
  // With a null namespace argument the new element takes over its parent's namespace.
  return xml_dom_node(xmlNewChild(need(node_), nullptr, x(std::string(name)), nullptr));
}

void xml_dom_node::set_text(std::string_view text) {
  xmlNodePtr n = need(node_);
  // xmlNodeSetContent reads entity references in its input, so a raw "&" has to be escaped first:
  // "a & b" goes in as "a &amp; b" and is stored as "a & b". Setting the content frees the node's
  // former children, and wrappers of them must not be used again.
  xmlChar* escaped = xmlEncodeSpecialChars(n->doc, x(std::string(text)));
  xmlNodeSetContent(n, escaped);
  xmlFree(escaped);
}

xml_dom_node xml_dom_node::append_copy(const xml_dom_node& source) {
  xmlNodePtr parent = need(node_);
  // The copy is made for the parent's document, so the source tree stays untouched and may be
  // freed independently.
  xmlNodePtr copy = xmlDocCopyNode(need(source.node_), parent->doc, 1);
  // xmlAddChild may merge a text node into a neighbouring one and free the copy, so its result is
  // wrapped and not `copy`.
  return xml_dom_node(copy ? xmlAddChild(parent, copy) : nullptr);
}

xml_dom_node xml_dom_node::first_child() const {
  xmlNodePtr n = as_node(node_);
  // Blank text between tags is kept by the parser, so in "<a> <b/></a>" the first child of a is a
  // text node, not b.
  return xml_dom_node(n ? n->children : nullptr);
}

std::string xml_dom_node::text() const {
  xmlNodePtr n = as_node(node_);
  if (!n) return {};
  xmlChar* c = xmlNodeGetContent(n);
  std::string out = c ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

std::string xml_dom_node::xml() const {
  xmlNodePtr n = as_node(node_);
  return n ? serialise(n, nullptr) : std::string();
}

// ---- documents ----

xml_dom_document::xml_dom_document() = default;

xml_dom_document::~xml_dom_document() { xmlFreeDoc(static_cast<xmlDocPtr>(doc_)); }

bool xml_dom_document::load_text(std::string_view text) {
  xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
  doc_ = nullptr;
  error_ = {};
  xmlParserCtxtPtr ctx = xmlNewParserCtxt();
  if (!ctx) {
    error_ = {int32_t(E_OUTOFMEMORY), "out of memory", 0, 0, 0};
    return false;
  }
  // No XML_PARSE_NOENT and no DTD loading: entities stay unexpanded and nothing is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr doc = xmlCtxtReadMemory(ctx, text.data(), int(text.size()), nullptr, nullptr, options);
  if (!doc || !ctx->wellFormed) {
    // The error record belongs to the parser context, so everything needed is copied out before
    // the context is freed.
    const xmlError* e = xmlCtxtGetLastError(ctx);
    // Covers a parse that fails without leaving an error record; the code must not stay 0, which
    // means no error.
    error_.code = e && e->code ? e->code : XML_ERR_DOCUMENT_EMPTY;
    error_.reason = e && e->message ? e->message : "document is empty";
    while (!error_.reason.empty() && (error_.reason.back() == '\n' || error_.reason.back() == '\r'))
      error_.reason.pop_back();
    error_.line = e ? e->line : 0;
    error_.line_pos = e ? e->int2 : 0;
    error_.file_pos = byte_position(text, error_.line, error_.line_pos);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctx);
    return false;
  }
  xmlFreeParserCtxt(ctx);
  if (doc->intSubset || doc->extSubset) {
    error_ = {XML_ERR_EXT_SUBSET_NOT_FINISHED, "a document type declaration is not accepted", 1, 1, 0};
    xmlFreeDoc(doc);
    return false;
  }
  doc_ = doc;
  return true;
}

bool xml_dom_document::load_file(std::string_view path) {
  std::string native;
  std::string text;
  // A path that cannot be translated leaves `text` empty, and load_text then reports the failure.
  if (native_path(path, native) == 0) {
    std::ifstream in(native, std::ios::binary);
    if (in) {
      std::ostringstream all;
      all << in.rdbuf();
      text = all.str();
    } else {
      // load_text is not reached on this path, so the old tree is dropped here to leave the same
      // empty document as a failed parse.
      xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
      doc_ = nullptr;
      error_ = {int32_t(0x800C0006u), "the system cannot locate the object specified", 0, 0, 0};
      return false;
    }
  }
  const bool ok = load_text(text);
  // Remembered only after a successful parse, as the target of a save with an empty path.
  if (ok) loaded_from_ = std::string(path);
  return ok;
}

bool xml_dom_document::save(std::string_view path) const {
  const std::string target = path.empty() ? loaded_from_ : std::string(path);
  std::string native;
  if (target.empty() || !doc_) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (uint32_t rc = native_path(target, native)) {
    set_last_error(rc);
    return false;
  }
  const std::string text = xml();
  // Placed beside the target because rename cannot cross file systems; the process id keeps
  // separate processes apart.
  const std::string tmp = native + ".~" + std::to_string(getpid());
  // O_TRUNC reuses a leftover of an interrupted save, and O_NOFOLLOW makes the open fail when the
  // name is a symbolic link.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    set_last_error_from_errno();
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // One call may write only part of the text, so the loop continues from the bytes already done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  // The content is flushed before the rename; otherwise a crash could leave the target's name on a
  // file whose data never reached the disk.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  // Until the rename succeeds the target keeps its former content, so a failure up to here costs
  // only the temporary file.
  if (!written || ::rename(tmp.c_str(), native.c_str()) != 0) {
    set_last_error_from_errno();
    ::unlink(tmp.c_str());
    return false;
  }
  // Saved only once the rename is on the disk.
  const size_t slash = native.rfind('/');
  // "data/a.xml" gives "data", "a.xml" gives "." and "/a.xml" gives "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native.substr(0, slash);
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool flushed = dfd >= 0 && ::fsync(dfd) == 0;
  // The target already holds the new text here, so false means its survival of a crash is
  // unconfirmed, not that the old file was kept.
  if (!flushed) set_last_error_from_errno();
  if (dfd >= 0) ::close(dfd);
  return flushed;
}

xml_dom_node xml_dom_document::create_root(std::string_view name) {
  xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
  xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  xmlNodePtr root = xmlNewDocNode(doc, nullptr, x(std::string(name)), nullptr);
  // The node was created for this document but is not linked into it until this call; from here on
  // the document frees it.
  xmlDocSetRootElement(doc, root);
  doc_ = doc;
  error_ = {};
  return xml_dom_node(root);
}

xml_dom_node xml_dom_document::document_element() const {
  return xml_dom_node(doc_ ? xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_)) : nullptr);
}

std::string xml_dom_document::xml() const {
  // Serialises the whole document, so comments and processing instructions outside the root are
  // included, unlike document_element().xml().
  return doc_ ? serialise(nullptr, static_cast<xmlDocPtr>(doc_)) : std::string();
}

}  // namespace platform
