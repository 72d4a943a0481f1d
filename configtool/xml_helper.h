// CXmlHelper: the pages' access to the in-memory config.xml by its vocabulary (listener bindings,
// access-filter ranges, the certificate section), the conversion of a certificate's issuer name
// into the `issuerdetails` tree, and the URL shortcut files written beside config.xml.
//
// The helper works on a node it does not own (normally the document's root). Window thread only.
#pragma once

#include "base/xml.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kxconfig {

class config_app;

// A decoded certificate name: relative distinguished names in order, each a list of attributes.
struct cert_name_attr {
  std::string oid;
  uint32_t value_type = 0;
  std::string value;
};
using cert_name = std::vector<std::vector<cert_name_attr>>;

// A new issuer tree: one `RDN` element per name part, each with one `Attr` element per attribute
// holding `valuetype`, `oid` and `value` (the value up to its first zero byte). The caller owns it.
xml_ptr xml_name_from_cert_name(const cert_name& name);

// When the element has a value of that name, it is removed and a new one with the text appended at
// the end; otherwise nothing happens.
void cfgxml_replace_value(xml_obj* element, const char* name, const std::string& text);
// Walks the path below the node (creating elements), removes every value named by its last part
// and appends one new value with the text.
void cfgxml_put_value(xml_obj* node, const char* path, const std::string& text);

class CXmlHelper {
 public:
  explicit CXmlHelper(xml_obj* node) : node_(node) {}
  virtual ~CXmlHelper() = default;

  // The first value of that name of the helper's node, or "".
  std::string GetText(const char* name);
  // The value of the first root child element of that name (exact case): false when there is no
  // such element, else true when the text is not empty.
  bool GetValue(const char* element, const char* value, std::string& out);
  // The non-empty texts of that value of every root child element of that name, in order.
  bool GetValues(const char* element, const char* value, std::vector<std::string>& out);
  void RemoveElements(const char* element);

  bool HasSslCertificate();
  // Replaces the `sslcertificate` element with a new one at the end of the root.
  void WriteSslCertificate(const xml_obj* issuer, const std::string& serial, const std::string& cn,
                           const std::string& issuer_string, const std::string& self_signed,
                           const std::string& start_date, const std::string& expire_date);

  // The walk over a certificate list: set the list node first; each call visits the next item and,
  // for a `cert` element, gives issuedto, issuedby, ExpireDate, serialnumber, CN and a copy of it.
  void SetCertificateList(const xml_obj* list) {
    cursor_list_ = list;
    cursor_item_ = nullptr;
  }
  bool NextCertificate(std::vector<std::string>& texts, xml_ptr& copy);

  // The binding the shortcut files point to; the outputs stay as given when none fits. Always true.
  bool GetPreferredServer(std::string& bind, std::string& port, bool& secure);
  // `server` (`iprange`) elements, any case, whose address and port (start and stop) equal the
  // given ones as numbers. False only for a missing argument.
  bool FindServerEntries(const char* bind, const char* port, std::vector<xml_obj*>& out);
  bool FindIpRanges(const char* start, const char* stop, std::vector<xml_obj*>& out);

 private:
  xml_obj* node_;
  std::string text_;
  const xml_obj* cursor_list_ = nullptr;
  xml_item* cursor_item_ = nullptr;
};

// Writes kestrix.url and kestrix_help.url in the installation folder for the binding; a box names
// the file and cause when one cannot be written (the help file is then not tried). True when both
// were written.
bool write_internet_shortcut(config_app& app, std::string bind, const std::string& port, bool secure);
// GetPreferredServer over the document, then write_internet_shortcut; false without a document.
bool write_url_files_from_config(config_app& app);

}  // namespace kxconfig
