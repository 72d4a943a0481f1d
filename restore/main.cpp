// kxrestore: writes a configuration backup back into the installation, in the terminal.
#include "config/record_file.h"
#include "configtool/service_owner.h"
#include "configtool/tui/terminal.h"
#include "platform/ascii.h"
#include "restore/restore_wizard.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  bool config_xml = false;
  for (int i = 1; i < argc; ++i)
    if (platform::ascii_lower(argv[i]).find("-configxml") != std::string::npos) config_xml = true;

  std::string why;
  std::unique_ptr<tui::terminal> term = tui::terminal::open(why);
  if (!term) {
    std::fprintf(stderr, "kxrestore runs in a terminal only: %s.\n", why.c_str());
    return 0;
  }
  auto manager = platform::open_service_manager();
  const std::string folder = kxrestore::installation_folder(manager.get());
  if (folder.empty() || ::chdir(folder.c_str()) != 0) {
    term->ask({"Unable to locate Kestrix Installation Directory", kxrestore::kBoxCaption, tui::buttons::ok,
               tui::icon::error, 0});
    return 0;
  }
  config_set_store_root(".");
  kxrestore::wizard_env env;
  env.term = term.get();
  env.manager = manager.get();
  env.config_xml = config_xml;
  env.account = kxconfig::monitoring_service_account(manager.get());
  const int code = kxrestore::run_restore_wizard(env);
  term.reset();
  return code;
}
