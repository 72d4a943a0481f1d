// The XML DOM layer (libxml2 underneath): parse errors, refused document types, selection,
// serialisation and whole-file saves.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "harness/temp_folder.h"
#include "platform/xml_dom.h"

namespace {

using platform::xml_dom_document;

std::string read_all(const std::string& path) {
  // Binary mode keeps the bytes as they are for an exact comparison; a file that can't be opened
  // reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XmlDom, EmptyAndBrokenTextsFailWithTheirPosition) {
  xml_dom_document doc;
  EXPECT_FALSE(doc.load_text(""));
  EXPECT_NE(doc.parse_error().code, 0);
  EXPECT_FALSE(doc.parse_error().reason.empty());
  EXPECT_FALSE(doc.document_element());

  // The escape ends at "y", which is no hex digit, so the text holds a single control byte, which
  // XML 1.0 forbids. It stands at offset 8: four bytes for the first line with its newline, three
  // for "<b>" and one for "x".
  const std::string text = "<a>\n<b>x\x01y</b></a>";
  EXPECT_FALSE(doc.load_text(text));
  EXPECT_EQ(doc.parse_error().line, 2);
  // The cast turns a negative position into a huge one, so this check stops the indexing below in
  // both directions.
  ASSERT_LT(size_t(doc.parse_error().file_pos), text.size());
  EXPECT_EQ(text[size_t(doc.parse_error().file_pos)], '\x01');
}

TEST(XmlDom, RefusesDocumentTypesAndNeverExpandsEntities) {
  kx_test::temp_folder root;
  std::ofstream(root.path + "/secret") << "SECRET";
  xml_dom_document doc;
  // The entity names a file that really exists, so if it were expanded, SECRET would turn up in
  // the document's text.
  EXPECT_FALSE(doc.load_text("<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + root.path + "/secret\">]><a>&e;</a>"));
  EXPECT_FALSE(doc.load_text("<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/x.dtd\"><a/>"));
  EXPECT_EQ(doc.xml().find("SECRET"), std::string::npos);
}

TEST(XmlDom, SelectsAttributesAndTextsAndWritesQuotesAsNumbers) {
  xml_dom_document doc;
  ASSERT_TRUE(doc.load_text("<r><n id='1' v='a&quot;b&apos;c'>t&amp;u</n><n id=\"2\"/></r>"));
  const auto nodes = doc.document_element().select_nodes("/r/n");
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].attribute_count(), 2u);
  EXPECT_EQ(nodes[0].attribute_name(1), "v");
  EXPECT_EQ(nodes[0].attribute_value(1), "a\"b'c");
  EXPECT_EQ(nodes[0].text(), "t&u");
  // Values are written back in double quotes whatever the source used, so only the double quote
  // inside needs a reference and the apostrophe stays plain.
  EXPECT_EQ(nodes[0].xml(), "<n id=\"1\" v=\"a&#34;b'c\">t&amp;u</n>");
  EXPECT_EQ(doc.document_element().select_single("/r/n[@id='2']").xml(), "<n id=\"2\"/>");
  // A missing element is a null node whose text is empty; a bad XPath selects nothing.
  EXPECT_EQ(doc.document_element().select_single("/r/missing").text(), "");
  EXPECT_TRUE(doc.document_element().select_nodes("/r/[").empty());
  EXPECT_EQ(platform::xml_dom_node().xml(), "");
}

TEST(XmlDom, BuildsElementsAndSavesWholeFiles) {
  kx_test::temp_folder root;
  xml_dom_document doc;
  auto c = doc.create_root("snmpauth").append_child("credentials");
  // The trailing space in the value is deliberate data: the output below must keep it.
  c.set_attribute("version", "SNMPv2c ");
  c.append_child("username").set_text("a<b>\"é");
  // In element text the angle brackets are escaped, while the double quote and the é pass through
  // unchanged.
  EXPECT_EQ(doc.xml(), "<snmpauth><credentials version=\"SNMPv2c \"><username>a&lt;b&gt;\"é</username></credentials></snmpauth>");
  // The path is given with a backslash, yet the file is found again under a forward slash, so save
  // has to translate the separator.
  const std::string path = root.path + "\\out.xml";
  ASSERT_TRUE(doc.save(path));
  // The file equals xml() byte for byte, which means no XML declaration and no final newline.
  EXPECT_EQ(read_all(root.path + "/out.xml"), doc.xml());
  xml_dom_document back;
  ASSERT_TRUE(back.load_file(path));
  EXPECT_EQ(back.document_element().select_single("/snmpauth/credentials/username").text(), "a<b>\"é");
  EXPECT_FALSE(back.load_file(root.path + "\\missing.xml"));
  // Reading a null node gives empty results, but writing to one throws, so a lost change can't go
  // unnoticed.
  EXPECT_THROW(platform::xml_dom_node().set_attribute("a", "b"), std::logic_error);

  // A deep copy of another document's element, which outlives its source.
  xml_dom_document target;
  {
    xml_dom_document source;
    ASSERT_TRUE(source.load_text("<r><n id='4'><c>t</c></n></r>"));
    target.create_root("t").append_copy(source.document_element().select_single("/r/n"));
  }
  // By now the source document is destroyed, so the copied attribute and nested element must
  // belong to target.
  EXPECT_EQ(target.xml(), "<t><n id=\"4\"><c>t</c></n></t>");
}

}  // namespace
