// The shell every service program runs in: the command words, installing and removing the service,
// the status reports to the service manager, console runs with their signals, the stop handshake
// through a pair of named events and the single-instance check. A program gives its identity
// (names, events, its body and a few hooks) and calls service_shell_main from main().
//
// One identity and one process-wide status record (guarded by its own lock) per process. The
// control handler and the console control handler run on threads of their own (the dispatcher's,
// the console signal thread) while the body runs on the service thread or, in a console run, on
// the main thread; they share only that record and the named events. service_stop blocks its
// caller until the body has acknowledged the stop.
#pragma once

#include "base/xml.h"
#include "platform/event.h"
#include "platform/services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct service_identity {
  const char* name = "";          // service, logger and event source name
  const char* display_name = "";
  const char* stop_req_event = "";  // "Global\..." manual reset, made by the body
  const char* stop_ack_event = "";
  // The body from start-up to shut-down; returns once `stop` is set and it has shut down.
  std::function<void(int argc, char** argv, platform::event& stop)> body;
  // Logs a second instance (the shell then writes event 0xC0000003 with `already_running_text` in
  // service mode and reports stopped).
  std::function<void()> already_running;
  const char* already_running_text = "";
  // A file of the installation folder locked while the body runs (null: none); a second program
  // of the same folder finds it held and is refused like a second instance.
  const char* instance_lock_file = nullptr;
  // Logged by service_stop first, its "{}" filled with the name (null: nothing).
  const char* stopping_text = nullptr;
  // Runs in service_stop right after the stop request is set (wakes what does not wait on it).
  std::function<void()> after_stop_request;
  // "register" / "unregister": command words only when given; each logs its failure and answers
  // false, which ends the program with 1.
  std::function<bool(const std::string& program_path)> com_register;
  std::function<bool()> com_unregister;
  // "install": the service whose start and stop this one follows (null: none).
  const char* part_of = nullptr;
};

// The process's identity (set by service_shell_main, or by tests).
void service_shell_set_identity(const service_identity& id);
const service_identity& service_shell_identity();

// Chdir to the program folder, logger under the identity's name, launch banner, then the first
// command word of the arguments, or the hand-over to the service dispatcher. Answers the exit
// code: 0, or what service_shell_set_exit_code last set (1 for a refused second instance).
int service_shell_main(const service_identity& id, int argc, char** argv);
// The program's exit code for a body that could not do its job (a start-up that bound nothing).
void service_shell_set_exit_code(int code);
int service_shell_exit_code();

enum class command_word { none, install, remove, com_register, com_unregister, console };

// One argument against the command words: one leading '-', '+', '/' or '\' is dropped, case ignored.
// Without `com_words` "register" and "unregister" are no command words.
command_word match_command_word(std::string_view arg, bool com_words = true);
// The first argument (argv[0] included, which never matches) that is a command word.
command_word find_command_word(int argc, char** argv, bool com_words = true);

// Console run: set by "debug"/"desktop"; while set nothing is reported to the service manager and
// no event is written.
bool console_mode();
void set_console_mode(bool on);

// The next checkpoint value (1, 2, 3, ... over the life of the process).
uint32_t next_checkpoint();
// Reports a state with its wait hint; does nothing in console mode. Always true.
bool service_report_status(uint32_t state, uint32_t wait_hint);

// The command words' actions; each logs its outcome and prints a line saying what it did ("...
// installed.", "... removed."); true when it was done. `mgr` null means the manager could not be opened.
bool service_install(platform::service_manager* mgr, const std::string& program_path);
// Stops (polling every `poll_ms` while stop pending) and deletes the service, also when it did not
// stop; false then, as the service may still run.
bool service_remove(platform::service_manager* mgr, uint32_t poll_ms = 1000);

// Service entry (on the dispatcher's service thread).
void service_main(int argc, char** argv);
void service_control_handler(uint32_t control);
// Single-instance check, running report, the body, acknowledgement.
void service_run(int argc, char** argv);
// The running body's stop request (the event `body` is given), for threads that may outlive the
// body's wait for them; null before the body and after it.
std::shared_ptr<platform::event> service_stop_request();
// Asks the body to stop and waits (no overall limit) for its acknowledgement. Any number of
// calls, from any threads and at any moment, each return once the body has stopped.
void service_stop();
// Console events: 0 Ctrl-C, 1 Ctrl-Break, 2 close, 5 log-off, 6 system shutdown. True when handled.
bool console_ctrl_handler(uint32_t event);
// A console run: console mode, console signals as console events, service_run.
void service_console_run(int argc, char** argv);

// Creates (or opens, with last_error ERROR_ALREADY_EXISTS) a named event. Named objects are
// private to the account that runs the service (the layer refuses another user's), which is what
// the access list of LocalSystem, the process user and the administrators stands for.
std::unique_ptr<platform::event> create_named_event(bool manual_reset, bool initially_set, std::string_view name);

// The running program's full path and its folder (empty with last_error set on failure).
std::string program_path();
std::string program_folder();

// The "port" of config.xml's "reportingsrv" element when it is only digits and lies in 1 to 65535;
// otherwise `def`.
uint16_t report_port_from_config(const xml_obj* config_xml, uint16_t def);
