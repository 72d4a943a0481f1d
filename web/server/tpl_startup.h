// Start-up of the template files and the facts the service hands to the system provider.
//
// The service (which kx_web never links) fills tpl_startup_facts() before the web server runs;
// unset hooks read as false. tpl_startup_load registers the main files in their order and loads
// the folder; tpl_start_watcher runs the reload loop on a thread of its own under the crash guard
// "filewatcher" until the stop event is set (join the thread after setting it).
#pragma once

#include <thread>

namespace platform {
class event;
}

struct tpl_startup_facts_table {
  bool (*domain_controller)() = nullptr;     // the service runs on a domain controller
  bool (*credentials_loaded)() = nullptr;    // the credentials database has been loaded
  bool (*mib_database_loaded)() = nullptr;   // the MIB database is available
};
tpl_startup_facts_table& tpl_startup_facts();

// The template folder of an installation.
inline constexpr const char* tpl_templates_wildcard = ".\\internal\\templates\\*.t";
// The files registered first, in this order.
inline constexpr const char* tpl_main_files[] = {"v8.t", "v8_mon.t", "help.t", "text_en.t"};
// Parts the web server itself asks for; every shipped set of files holds them.
inline constexpr const char* tpl_required_parts[] = {"v8.html.header", "v8.html.footer", "v8.login_form",
                                                      "text_en.alert.subject", "help.index"};

// Registers tpl_main_files and loads the folder of `wildcard` (false when no file was found).
bool tpl_startup_load(const char* wildcard = tpl_templates_wildcard);
std::thread tpl_start_watcher(platform::event* stop, const char* wildcard = tpl_templates_wildcard);
