// config.xml of the installation folder: loading it, writing the default file and saving the
// document. Saving replaces the whole file (temporary file, flush, rename) so a failed write never
// leaves a torn config.xml, which would stop every program of the installation.
#include "configtool/config_app.h"

#include "base/file_replace.h"
#include "base/logger.h"
#include "base/memq.h"
#include "base/socket.h"
#include "configtool/service_owner.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/temp_files.h"

#include <netinet/in.h>

namespace kxconfig {

namespace {

constexpr const char* config_xml_path = ".\\config.xml";
constexpr uint64_t largest_refused = 10485760;  // files of this size or more are refused

bool exists(const char* path) { return platform::file_attributes(path) != platform::INVALID_FILE_ATTRIBUTES; }

}  // namespace

bool config_app::LoadConfigXml(bool& failed) {
  failed = false;
  config_xml_unread.clear();
  if (m_pConfigXml) return false;
  if (!exists(config_xml_path)) {
    m_bConfigXmlLoaded = false;
    return false;
  }
  const int fd = platform::file_open(config_xml_path, 1, 1, 0);
  if (fd < 0) {
    box("The following file could not be read: config.xml. Unable to initialize vital configuration settings.",
        tui::buttons::ok, tui::icon::warning);
    failed = true;
    return false;
  }
  platform::file_info info;
  const bool sized = platform::file_get_info(fd, info);
  if (!sized || info.size >= largest_refused) {
    platform::file_close(fd);
    config_xml_unread = sized ? "it is 10 MB or larger" : "its size could not be read";
    return false;
  }
  std::string text(static_cast<size_t>(info.size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const int64_t n = platform::file_read(fd, text.data() + got, static_cast<uint32_t>(text.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  platform::file_close(fd);
  if (got != text.size()) {
    config_xml_unread = "it could not be read to its end";
    return false;
  }
  xml_ptr tree(xml_parse(text.c_str()));
  if (!tree) {
    box("The following file is corrupt: config.xml. Unable to load vital configuration settings.",
        tui::buttons::ok, tui::icon::warning);
    failed = true;
    return false;
  }
  m_pConfigXml = std::move(tree);
  ++config_generation;
  m_bConfigXmlLoaded = true;
  return true;
}

bool config_app::CreateDefaultConfigXml(bool& failed) {
  failed = false;
  if (m_pConfigXml) return true;
  if (exists(config_xml_path)) return false;

  // The file is made before the port test, so a folder that takes no file gives its box alone; the
  // made file is a temporary one, written whole below, so a stop in between leaves no torn config.xml.
  std::string probe;
  const int made = platform::create_temp_file(config_xml_path, probe);
  if (made < 0) {
    box("Unable to save vital configuration settings to: config.xml. Any changes previously made will not take effect.",
        tui::buttons::ok, tui::icon::error);
    failed = true;
    return false;
  }
  platform::file_close(made);
  platform::delete_file(probe);

  bool bound;
  {
    wsTcpServerFactory probe;
    bound = probe.open(htonl(INADDR_ANY), default_ssl_port);
  }
  xml_ptr doc(xml_new());
  xml_obj* server = xml_add_new_child(doc.get(), "server");
  xml_add_value(server, "bind", "0.0.0.0");
  if (bound) {
    xml_add_value(server, "port", "443");
    xml_add_value(server, "secure", "true");
  } else {
    box("We are unable to bind to port 443 and therefore could not automatically enable SSL.  Visit the "
        "Communications section of the configuration utility to manually configure the SSL IP address and port.");
    xml_add_value(server, "port", "8080");
    xml_add_value(server, "secure", "false");
  }
  xml_add_new_child(doc.get(), "sslcertificate");
  xml_add_value(doc.get(), "iprangedeny", "false");

  m_pConfigXml = std::move(doc);
  ++config_generation;
  if (!save_config_xml()) {
    m_pConfigXml.reset();
    box("Unable to save vital configuration settings to: config.xml. Any changes previously made will not take effect.",
        tui::buttons::ok, tui::icon::error);
    failed = true;
    return false;
  }
  return true;
}

void config_app::reload_config_xml() {
  m_pConfigXml.reset();
  ++config_generation;
  bool failed = false;
  if (LoadConfigXml(failed)) CreateDefaultConfigXml(failed);
}

bool config_app::save_change(const std::string& what) {
  if (save_config_xml()) {
    service_logger()->info("{}; config.xml saved.", what);
    return true;
  }
  const std::string why = platform::win32_error_message(platform::last_error());
  service_logger()->error("{}; config.xml could not be saved - {}", what, why);
  box("Unable to save vital configuration settings to: config.xml (" + why + "). The change was not saved.",
      tui::buttons::ok, tui::icon::error);
  return false;
}

std::string bindings_text(const xml_obj* doc) {
  std::string out;
  xml_iter it{const_cast<xml_obj*>(doc)};
  const char* name = nullptr;
  xml_obj* child = nullptr;
  xml_value* value = nullptr;
  while (xml_iter_next(it, &name, &child, &value)) {
    if (!child || std::string_view(name) != "server") continue;
    if (!out.empty()) out += ", ";
    const bool secure = std::string_view(xml_get_text(child, "secure", "false")) == "true";
    out += std::string(secure ? "https://" : "http://") + xml_get_text(child, "bind", "?") + ":" +
           xml_get_text(child, "port", "?");
  }
  return out.empty() ? "none" : out;
}

bool config_app::save_config_xml() {
  MemQ q(4080);
  if (m_pConfigXml) xml_write(q, m_pConfigXml.get(), "config", false, 0);
  if (!m_pConfigXml || !file_replace(config_xml_path, q, false)) {
    save_failed = true;
    return false;
  }
  auto manager = open_manager ? open_manager() : nullptr;
  give_to_service_account(config_xml_path, monitoring_service_account(manager.get()));
  return true;
}

}  // namespace kxconfig
