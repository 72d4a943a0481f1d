// SNMPv3 credentials: the credential XML into the survey library's list, and encoded credentials
// back into that XML vocabulary (without pass phrases).
#include <openssl/crypto.h>

#include "discoveryengine/engine.h"
#include "platform/ascii.h"

namespace vhd {

namespace {

void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// The designed buffers hold 259 bytes: a longer text cannot be handed over whole.
constexpr size_t credential_text_max = 259;

}  // namespace

void BuildSnmpV3List(const std::string& xml, SurveyParameters& block) {
  engine_process& g = engine_globals();
  if (xml.empty() || !g.survey) return;
  platform::xml_dom_document doc;
  if (!doc.load_text(xml)) {
    g.engine_log.Log(4, "Unable to load the SNMPv3 XML\r\n");
    return;
  }
  const std::vector<platform::xml_dom_node> auths = doc.document_element().select_nodes("/snmpauths/snmpauth");
  if (auths.empty()) return;
  block.v3_list = g.survey->CreateSnmpV3List();
  for (const platform::xml_dom_node& auth : auths) {
    uint32_t flags = 0;
    const platform::xml_dom_node cred = auth.select_single("credentials");
    for (size_t i = 0, n = cred.attribute_count(); i < n; ++i) {
      const std::string name = cred.attribute_name(i);
      const std::string value = cred.attribute_value(i);
      auto is = [&value](const char* v) { return platform::ascii_iequals(value, v); };
      if (platform::ascii_iequals(name, "AUTHLEVEL")) {
        if (is("AUTHNOPRIV")) flags |= 1;
        if (is("AUTHPRIV")) flags |= 2;
      } else if (platform::ascii_iequals(name, "AUTHTYPE")) {
        if (is("NOAUTH")) flags |= 128;
        if (is("MD5")) flags |= 4;
        if (is("SHA")) flags |= 8;
      } else if (platform::ascii_iequals(name, "PRIVTYPE")) {
        if (is("NOPRIV")) flags |= 256;
        if (is("DES")) flags |= 16;
        if (is("AES")) flags |= 512;
      }
    }
    std::string user = cred.select_single("username").text();
    std::string context = cred.select_single("context").text();
    const platform::xml_dom_node authpass = cred.select_single("authpass");
    const platform::xml_dom_node privpass = cred.select_single("privpass");
    std::string auth_text = authpass.text();
    std::string priv_text = privpass.text();
    auto local_key = [](const platform::xml_dom_node& n) {
      for (size_t i = 0, c = n.attribute_count(); i < c; ++i)
        if (platform::ascii_iequals(n.attribute_name(i), "ISLOCALKEY")) return n.attribute_value(i) != "0";
      return false;
    };
    if (local_key(authpass)) flags |= 32;
    if (local_key(privpass)) flags |= 64;
    const bool too_long = user.size() > credential_text_max || context.size() > credential_text_max ||
                          auth_text.size() > credential_text_max || priv_text.size() > credential_text_max;
    if (too_long || !g.survey->AddSnmpV3Settings(block.v3_list, flags, user, context, auth_text, priv_text))
      g.engine_log.Log(4, "Unable to Add SNMPv3 Settings to Handle \r\n\tFlags: %d \r\n\tUsername: %s\r\n\tContext: %s\r\n",
                       int(flags), too_long ? "(too long)" : user.c_str(), too_long ? "" : context.c_str());
    wipe(auth_text);
    wipe(priv_text);
  }
}

HRESULT CVHDiscoveryEngine::DecryptSNMPCredential(const std::string& EncryptedSNMPString,
                                                  std::string* SNMPCredentialXML) {
  if (!SNMPCredentialXML || EncryptedSNMPString.empty()) return platform::E_INVALIDARG;
  engine_process& g = engine_globals();
  g.engine_log.ReadSettings();
  DecodedSnmpSettings d;
  if (!g.survey || !g.survey->DecodeSnmpSettings(EncryptedSNMPString, d)) {
    SNMPCredentialXML->clear();
    return platform::S_OK;
  }
  platform::xml_dom_document doc;
  platform::xml_dom_node cred = doc.create_root("snmpauth").append_child("credentials");
  cred.set_attribute("method", "");
  cred.set_attribute("version", d.version == 2 ? "SNMPv2c " : "SNMPv" + std::to_string(d.version) + " ");
  const bool v3 = d.version == 3;
  auto pick = [](int32_t code, std::initializer_list<std::pair<int32_t, const char*>> names) -> std::string {
    for (const auto& [c, n] : names)
      if (c == code) return n;
    return "";
  };
  cred.set_attribute("authLevel", v3 ? pick(d.auth_level, {{0, "NoAuthNoPriv"}, {1, "AuthNoPriv"}, {2, "AuthPriv"}}) : "");
  cred.set_attribute("authType", v3 ? pick(d.auth_type, {{4, "MD5"}, {8, "SHA"}, {128, "NoAuth"}}) : "");
  cred.set_attribute("privType", v3 ? pick(d.priv_type, {{16, "DES"}, {512, "AES"}, {256, "NoPriv"}}) : "");
  platform::xml_dom_node user = cred.append_child("username");
  if (v3) user.set_text(d.user);
  cred.append_child("authpass").set_attribute("isLocalKey", v3 ? std::to_string(d.auth_key_local) : "0");
  cred.append_child("privpass").set_attribute("isLocalKey", v3 ? std::to_string(d.priv_key_local) : "0");
  platform::xml_dom_node context = cred.append_child("context");
  if (v3) context.set_text(d.context);
  *SNMPCredentialXML = doc.xml();
  return platform::S_OK;
}

// ---- the do-nothing sink ----

namespace {

class CVHDiscoveryNotify final : public IVHDiscoveryNotify {
  SNMPLIB_REFCOUNTED
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return platform::E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IVHDiscoveryNotify) && !(iid == snmplib::IID_IUnknown)) return platform::E_NOINTERFACE;
    AddRef();
    *out = static_cast<IVHDiscoveryNotify*>(this);
    return platform::S_OK;
  }
  HRESULT ProgressUpdate(const std::string&, const std::string&, int32_t) override { return platform::S_OK; }
  HRESULT Complete(const std::string&, const std::string&, int32_t) override { return platform::S_OK; }
  HRESULT Cancelled(const std::string&, int32_t) override { return platform::S_OK; }
  HRESULT ShuttingDown() override { return platform::S_OK; }
};

}  // namespace

snmplib::ref_ptr<IVHDiscoveryNotify> make_null_notify() {
  return snmplib::ref_ptr<IVHDiscoveryNotify>::adopt(new CVHDiscoveryNotify);
}

}  // namespace vhd
