// config.xml as kxConfig loads, creates and saves it (checked with xmllint), the settings file
// helper's element access, the certificate section, and the URL shortcut files byte for byte.
#include "base/socket.h"
#include "configtool/xml_helper.h"
#include "harness/small_fs.h"
#include "harness/test_port.h"
#include "tool_test_support.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

using namespace kxconfig;

using kx_test::xpath;

// A port of loopback that is free now, out of the range outgoing connections take.
uint16_t free_port() { return kx_test::test_port(); }

// Covers the first start: with no config.xml, LoadConfigXml returns false but leaves failed false,
// which tells the caller that a default may be created. The port probed is default_ssl_port, while
// the file records 443, so the test needs no right to bind a privileged port.
TEST(ConfigXmlFile, DefaultFileBindsTheSslPortWhenItIsFree) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  s.app.default_ssl_port = free_port();
  // Starts as true to show that LoadConfigXml resets it.
  bool failed = true;
  EXPECT_FALSE(s.app.LoadConfigXml(failed));
  EXPECT_FALSE(failed);
  ASSERT_TRUE(s.app.CreateDefaultConfigXml(failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(s.app.m_pConfigXml);
  EXPECT_TRUE(s.boxes.asked.empty());
  const std::string file = dir.path("config.xml");
  // The fields in order are bind, port, secure, the number of certificate values, iprangedeny and
  // the number of children of config. The values 0 and 3 mean that no certificate is recorded and
  // nothing extra was written.
  EXPECT_EQ(xpath(file, "concat(/config/server/bind,\"|\",/config/server/port,\"|\",/config/server/secure,\"|\","
                        "count(/config/sslcertificate/*),\"|\",/config/iprangedeny,\"|\",count(/config/*))"),
            "0.0.0.0|443|true|0|false|3");
  const std::string bytes = kx_test::read_file(file);
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  EXPECT_EQ(bytes.find("<?xml"), std::string::npos);
}

TEST(ConfigXmlFile, DefaultFileFallsBackToPlain8080WhenTheSslPortIsTaken) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  wsTcpServerFactory holder;
  // Port 0 lets the system pick a free port. holder must stay alive until the default file is
  // made, or the port would be free again.
  ASSERT_TRUE(holder.open(htonl(INADDR_ANY), 0));
  s.app.default_ssl_port = holder.local_port();
  bool failed = true;
  // Falling back still counts as success: the user gets a notice, and failed is not the way to
  // detect it.
  ASSERT_TRUE(s.app.CreateDefaultConfigXml(failed));
  EXPECT_EQ(s.boxes.texts(),
            std::vector<std::string>{"We are unable to bind to port 443 and therefore could not automatically enable "
                                     "SSL.  Visit the Communications section of the configuration utility to "
                                     "manually configure the SSL IP address and port."});
  EXPECT_EQ(s.boxes.asked[0].mark, tui::icon::none);
  EXPECT_EQ(xpath(dir.path("config.xml"), "concat(/config/server/port,\"|\",/config/server/secure)"), "8080|false");
}

TEST(ConfigXmlFile, AFolderThatTakesNoFileGivesTheSaveBoxBeforeAnyPortTest) {
  kx_test::in_temp_folder dir;
  wsTcpServerFactory holder;  // the port is taken: a port test would give its own box
  ASSERT_TRUE(holder.open(htonl(INADDR_ANY), 0));
  std::vector<std::string> boxes;
  // made starts as true and failed as false, the opposite of what is expected, so both have to be
  // set by the call.
  bool made = true, failed = false, mounted = false;
  std::string why;
  const bool ran = kx_test::run_in_private_mounts(
      [&] {
        kx_test::small_fs fs(dir.path("ro"), 1 << 20);
        // The file system must be created before it is remounted read-only. The application names
        // config.xml without a folder, so the working directory has to move there too.
        if (!fs.ok() || ::mount(nullptr, fs.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0 ||
            ::chdir(fs.path().c_str()) != 0)
          return;
        // Set once the setup is complete. An early return leaves it false, and the test is then
        // skipped instead of failing where mounts are not permitted.
        mounted = true;
        kx_test::scripted_app s;
        s.app.default_ssl_port = holder.local_port();
        made = s.app.CreateDefaultConfigXml(failed);
        boxes = s.boxes.texts();
      },
      why);
  if (!ran || !mounted) GTEST_SKIP() << (why.empty() ? "no read-only file system" : why);
  EXPECT_FALSE(made);
  EXPECT_TRUE(failed);
  // The save box is the sole one although the port is taken too, which shows that writing is tried
  // before the port.
  EXPECT_EQ(boxes, std::vector<std::string>{"Unable to save vital configuration settings to: config.xml. Any changes "
                                            "previously made will not take effect."});
}

TEST(ConfigXmlFile, RefusedFilesStayAsTheyWere) {
  struct file_case {
    const char* what;
    std::string bytes;
    std::vector<std::string> boxes;
  };
  const std::string corrupt =
      "The following file is corrupt: config.xml. Unable to load vital configuration settings.";
  // 10485760 is 10 * 1024 * 1024, the first size refused. That case brings no box and leaves
  // failed false, while the two corrupt files bring a box and set failed.
  const std::vector<file_case> cases = {
      {"10 MiB", std::string(10485760, ' '), {}},
      {"not XML", "this is not xml <", {corrupt}},
      {"empty", "", {corrupt}},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.what);
    kx_test::in_temp_folder dir;
    kx_test::scripted_app s;
    kx_test::write_file(dir.path("config.xml"), c.bytes);
    bool failed = false;
    EXPECT_FALSE(s.app.LoadConfigXml(failed));
    EXPECT_EQ(failed, !c.boxes.empty());
    // When loading did not report a failure, the caller goes on to create a default. That must be
    // refused too, since a file exists and would be overwritten.
    if (!failed) { EXPECT_FALSE(s.app.CreateDefaultConfigXml(failed)); }
    EXPECT_EQ(s.boxes.texts(), c.boxes);
    for (const auto& r : s.boxes.asked) EXPECT_EQ(r.mark, tui::icon::warning);
    EXPECT_EQ(kx_test::read_file(dir.path("config.xml")), c.bytes);
    EXPECT_FALSE(s.app.m_pConfigXml);
  }
}

TEST(ConfigXmlFile, JustBelowTheLimitLoads) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  std::string doc = "<config><iprangedeny>true</iprangedeny></config>";
  // One byte under the limit: the document is 48 characters, so 10485711 blanks are added. White
  // space after the root element is legal XML.
  doc.append(10485759 - doc.size(), ' ');
  kx_test::write_file(dir.path("config.xml"), doc);
  bool failed = false;
  ASSERT_TRUE(s.app.LoadConfigXml(failed));
  EXPECT_TRUE(s.app.m_bConfigXmlLoaded);
  EXPECT_STREQ(xml_value_text(s.app.m_pConfigXml.get(), "iprangedeny"), "true");
}

TEST(ConfigXmlFile, SaveReplacesTheWholeFileAndLeavesNoTemporaryFile) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  EXPECT_FALSE(s.app.save_config_xml());  // no document
  kx_test::write_file(dir.path("config.xml"), "<config><a>1</a><b>&amp;</b></config>");
  bool failed;
  ASSERT_TRUE(s.app.LoadConfigXml(failed));
  // The "<" has to be escaped on saving and the loaded "&amp;" escaped again; xpath then returns
  // both as plain characters.
  xml_set_value(s.app.m_pConfigXml.get(), "a", "2<");
  ASSERT_TRUE(s.app.save_config_xml());
  EXPECT_EQ(xpath(dir.path("config.xml"), "concat(/config/a,\"|\",/config/b)"), "2<|&");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.folder.path)) ++entries;
  // Just config.xml remains, so no temporary file was left beside it.
  EXPECT_EQ(entries, 1);
}

TEST(ConfigXmlFile, SaveIntoAFolderThatCannotTakeTheFileFails) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  s.app.m_pConfigXml.reset(xml_new());
  // config.xml as a folder: the rename over it fails and nothing is left behind.
  ASSERT_EQ(::mkdir(dir.path("config.xml").c_str(), 0700), 0);
  // With an entry inside, the folder cannot be removed by a plain rmdir either, so no route to
  // replacing it succeeds.
  ASSERT_EQ(::mkdir(dir.path("config.xml/x").c_str(), 0700), 0);
  EXPECT_FALSE(s.app.save_failed);
  EXPECT_FALSE(s.app.save_config_xml());
  EXPECT_TRUE(s.app.save_failed);  // the run then ends with a non-zero exit code
}

TEST(XmlHelper, ValuesAndReplacement) {
  xml_ptr root(xml_parse("<config><e><v>one</v></e><e><w>x</w></e><e><v>three</v></e><E><v>no</v></E></config>"));
  ASSERT_TRUE(root);
  CXmlHelper h(root.get());
  std::vector<std::string> values;
  EXPECT_TRUE(h.GetValues("e", "v", values));
  // The second e has no v and is passed over without an empty entry. E is another name here, as
  // case counts.
  EXPECT_EQ(values, (std::vector<std::string>{"one", "three"}));
  std::string out = "stale";
  EXPECT_TRUE(h.GetValue("e", "v", out));
  EXPECT_EQ(out, "one");
  // A miss also clears the output, so a caller never goes on with the value of an earlier call.
  EXPECT_FALSE(h.GetValue("missing", "v", out));
  EXPECT_EQ(out, "");

  xml_obj* second = xml_find_child(root.get(), "e", 1);
  // Replacing works on a value that exists; an absent one is not added.
  cfgxml_replace_value(second, "v", "added?");
  EXPECT_EQ(xml_value_text(second, "v"), nullptr);
  xml_obj* first = xml_find_child(root.get(), "e");
  // With z placed behind v, the replacement can be seen to move v to the end.
  xml_add_value(first, "z", "last");
  cfgxml_replace_value(first, "v", "uno");
  EXPECT_STREQ(xml_value_text(first, "v"), "uno");
  EXPECT_STREQ(first->last->name, "v");  // moved to the end

  h.RemoveElements("e");
  EXPECT_EQ(xml_count_elements(root.get(), "e"), 0u);
  EXPECT_EQ(xml_count_elements(root.get(), "E"), 1u);
}

TEST(XmlHelper, CertificateSectionIsReplacedAtTheEnd) {
  xml_ptr root(xml_parse("<config><sslcertificate/><server><bind>0.0.0.0</bind></server></config>"));
  CXmlHelper h(root.get());
  // An empty sslcertificate element does not count as a certificate.
  EXPECT_FALSE(h.HasSslCertificate());
  // Each inner list is one RDN, and each attribute gives its OID, value type and text. This first
  // section differs from the second in every field, so anything left over would show in the final
  // text.
  const xml_ptr issuer = xml_name_from_cert_name({{{"2.5.4.3", 4, "first"}}, {{"2.5.4.6", 4, "GB"}}});
  h.WriteSslCertificate(issuer.get(), "AB0201", "one.example", "C=GB, CN=first", "1", "3/5/2024", "3/5/2025");
  const xml_ptr issuer2 = xml_name_from_cert_name({{{"2.5.4.3", 19, "second"}}});
  h.WriteSslCertificate(issuer2.get(), "0102", "two.example", "CN=second", "0", "1/1/2025", "");
  EXPECT_TRUE(h.HasSslCertificate());
  EXPECT_EQ(xml_count_elements(root.get(), "sslcertificate"), 1u);
  EXPECT_STREQ(root->last->name, "sslcertificate");
  // The old empty section stood before server; the new one comes after it. The blank expiry date
  // still writes its element, and the value type 19 is passed through unchanged.
  EXPECT_EQ(xml_to_string(root.get(), "config", false, -1),
            "<config><server><bind>0.0.0.0</bind></server><sslcertificate><issuerdetails><RDN><Attr>"
            "<valuetype>19</valuetype><oid>2.5.4.3</oid><value>second</value></Attr></RDN></issuerdetails>"
            "<serialnumber>0102</serialnumber><IssuerString>CN=second</IssuerString><CN>two.example</CN>"
            "<StartDate>1/1/2025</StartDate><ExpireDate></ExpireDate><SelfSigned>0</SelfSigned>"
            "</sslcertificate></config>");
}

TEST(XmlHelper, CertificateListWalk) {
  xml_ptr list(xml_parse("<l><cert><issuedto>a</issuedto><CN>c</CN></cert><other/><cert/></l>"));
  // Walking a certificate list needs no settings document, so the root may be null here.
  CXmlHelper h(nullptr);
  h.SetCertificateList(list.get());
  std::vector<std::string> texts;
  xml_ptr copy;
  ASSERT_TRUE(h.NextCertificate(texts, copy));
  // There are five columns, issuedto first and CN last; a missing value gives an empty text, so
  // the columns do not shift.
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "", "", "", "c"}));
  EXPECT_TRUE(copy);
  // The walk steps over children, not just cert elements. For other it returns true with no texts
  // and no copy, so a caller must look at copy before using the row and must not take true as a
  // certificate.
  ASSERT_TRUE(h.NextCertificate(texts, copy));
  EXPECT_TRUE(texts.empty());
  EXPECT_FALSE(copy);
  ASSERT_TRUE(h.NextCertificate(texts, copy));
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_FALSE(h.NextCertificate(texts, copy));
}

TEST(XmlHelper, FindsBindingsAndRangesByNumber) {
  xml_ptr root(xml_parse(
      "<config><server><bind>10.0.0.1</bind><port>080</port></server><SERVER><bind>10.0.0.1</bind><port>80</port>"
      "</SERVER><server><bind>10.0.0.2</bind><port>80</port></server><iprange><start>1.2.3.4</start>"
      "<stop>1.2.3.9</stop></iprange><iprange><start>1.2.3.4</start><stop></stop></iprange></config>"));
  CXmlHelper h(root.get());
  std::vector<xml_obj*> found;
  EXPECT_TRUE(h.FindServerEntries("10.0.0.1", "80", found));
  // Ports compare as numbers, so 080 equals 80, and here SERVER matches server. The third entry
  // fails on its address.
  EXPECT_EQ(found.size(), 2u);
  EXPECT_FALSE(h.FindServerEntries(nullptr, "80", found));
  EXPECT_TRUE(h.FindIpRanges("1.2.3.4", "1.2.3.9", found));
  // The range with a blank stop does not match. The vector held two entries before this call, so
  // the results replace the old ones.
  EXPECT_EQ(found.size(), 1u);
}

TEST(UrlShortcuts, FilesHoldThePreferredBindingByteForByte) {
  // "&amp;" is expected in the file exactly as it stands; it is not turned into "&".
  const std::string help =
      "/help/wwhelp/wwhimpl/js/html/wwhelp.htm#context=Kestrix&amp;file=kxMonAG_Overview_Introduction.htm";
  const std::string plain_secure =
      "<server><bind>10.1.1.1</bind><port>8080</port><secure>false</secure></server>"
      "<server><bind>0.0.0.0</bind><port>443</port><secure>True</secure></server>";
  const std::string cert =
      "<sslcertificate><serialnumber>01</serialnumber></sslcertificate>";
  struct url_case {
    const char* what;
    std::string doc;
    std::string web;
  };
  const std::vector<url_case> cases = {
      {"plain then secure, with certificate", plain_secure + cert, "[InternetShortcut]\nURL=https://localhost:443"},
      {"plain then secure, no certificate", plain_secure, "[InternetShortcut]\nURL=http://10.1.1.1:8080"},
      {"only secure, no certificate", "<server><bind>0.0.0.0</bind><port>443</port><secure>true</secure></server>",
       "[InternetShortcut]\nURL=http://:"},
      {"entry without secure passed over",
       "<server><bind>1.1.1.1</bind><port>1</port></server>"
       "<server><bind>0.0.0.0</bind><port>81</port><secure>FALSE</secure></server>",
       "[InternetShortcut]\nURL=http://localhost:81"},
  };
  for (const url_case& c : cases) {
    SCOPED_TRACE(c.what);
    kx_test::in_temp_folder dir;
    kx_test::scripted_app s;
    s.app.m_pConfigXml.reset(xml_parse(("<config>" + c.doc + "</config>").c_str()));
    ASSERT_TRUE(write_url_files_from_config(s.app));
    EXPECT_EQ(kx_test::read_file(dir.path("kestrix.url")), c.web);
    EXPECT_EQ(kx_test::read_file(dir.path("kestrix_help.url")), c.web + help);
    EXPECT_TRUE(s.boxes.asked.empty());
  }
}

TEST(UrlShortcuts, CertificateNameResolvesToTheOfficialName) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  s.app.m_pConfigXml.reset(
      xml_parse("<config><sslcertificate><serialnumber>01</serialnumber><CN>localhost</CN></sslcertificate></config>"));
  // The document has no server entry, so scheme and port come from the arguments alone.
  ASSERT_TRUE(write_internet_shortcut(s.app, "0.0.0.0", "443", true));
  EXPECT_EQ(kx_test::read_file(dir.path("kestrix.url")), "[InternetShortcut]\nURL=https://localhost:443");
}

TEST(UrlShortcuts, AFileThatCannotBeWrittenIsReported) {
  kx_test::in_temp_folder dir;
  kx_test::scripted_app s;
  // A folder with the name of the shortcut makes opening it for writing fail, even for root, whom
  // file permissions would not stop.
  ASSERT_EQ(::mkdir(dir.path("kestrix.url").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir.path("kestrix.url/x").c_str(), 0700), 0);
  EXPECT_FALSE(write_internet_shortcut(s.app, "0.0.0.0", "80", false));
  ASSERT_EQ(s.boxes.asked.size(), 1u);
  // Only the start is compared, as the cause that follows depends on the system.
  EXPECT_EQ(s.boxes.asked[0].text.rfind("Failure Updating Kestrix Url File.\r\nFilename=kestrix.url\r\nCause#=", 0), 0u);
  EXPECT_EQ(s.boxes.asked[0].mark, tui::icon::error);
  // After the first file fails, no help shortcut is left, and the user sees one box instead of
  // two.
  EXPECT_FALSE(std::filesystem::exists(dir.path("kestrix_help.url")));
}

}  // namespace
