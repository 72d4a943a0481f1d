// Program entry and service control of kxservice: the command words, installing and removing the
// service "KestrixSrv", the service body's status reports, the stop handshake through the named
// events "Global\kx7_shutdown_req" / "Global\kx7_shutdown_ack", and the single-instance check.
//
// One process-wide status record (guarded by its own lock). The control handler and the console
// control handler run on threads of their own (the dispatcher's, the console signal thread) while
// the service body runs on the service thread or, in a console run, on the main thread; they share
// only that record and the named events. service_stop blocks its caller until the body has
// acknowledged the stop.
#pragma once

#include "base/service_events.h"
#include "platform/event.h"
#include "platform/services.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr const char* service_name = "KestrixSrv";
inline constexpr const char* service_display_name = "Kestrix Monitoring Services";


enum class command_word { none, install, remove, com_register, com_unregister, console };

// One argument against the command words: one leading '-', '+', '/' or '\' is dropped, case ignored.
command_word match_command_word(std::string_view arg);
// The first argument (argv[0] included, which never matches) that is a command word.
command_word find_command_word(int argc, char** argv);

// Console run: set by "debug"/"desktop"; while set nothing is reported to the service manager.
bool console_mode();
void set_console_mode(bool on);

// The next checkpoint value (1, 2, 3, ... over the life of the process).
uint32_t next_checkpoint();
// Reports a state with its wait hint; does nothing in console mode. Always true.
bool service_report_status(uint32_t state, uint32_t wait_hint);

// The command words' actions; each logs its outcome. `mgr` null means the manager could not be opened.
void service_install(platform::service_manager* mgr, const std::string& program_path);
// Stops (polling every `poll_ms` while stop pending) and deletes the service.
void service_remove(platform::service_manager* mgr, uint32_t poll_ms = 1000);
void service_com_register(const std::string& program_path);
void service_com_unregister();

// Service entry (on the dispatcher's service thread).
void service_main(int argc, char** argv);
void service_control_handler(uint32_t control);
// The service body: single-instance check, running report, start-up and shut-down, acknowledgement.
void service_run(int argc, char** argv);
// Asks the body to stop and waits (no overall limit) for its acknowledgement.
void service_stop();
// Console events: 0 Ctrl-C, 1 Ctrl-Break, 2 close, 5 log-off, 6 system shutdown. True when handled.
bool console_ctrl_handler(uint32_t event);
// Logs `message` at information level with its one "{}" filled with the service name.
void service_log_info(const char* message);

// Creates (or opens, with last_error ERROR_ALREADY_EXISTS) a named event. Named objects are
// private to the account that runs the service (the layer refuses another user's), which is what
// the access list of LocalSystem, the process user and the administrators stands for.
std::unique_ptr<platform::event> create_named_event(bool manual_reset, bool initially_set, std::string_view name);
