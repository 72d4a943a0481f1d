// The first run without a terminal ("kxConfig setup"), for an installation that runs in the
// console: it walks the wizard's own steps with fixed answers. A prepared installation
// (installation_prepared) is left exactly as it is; otherwise config.xml (made, or taken over from a
// bare default file) gets one plain-HTTP binding on 127.0.0.1
// (port `web_port`), the administrator account is added, the defaults page's answers for this
// computer are taken (host name, every fixed drive, CPU and memory), and the finish work writes the
// certificate, the default configuration and the guest account.
//
// The administrator's password is `password` when given, else 16 random letters and digits that
// are printed once and kept nowhere. What was done goes to `out`; the address to open always.
//
// A second setup of the same folder while one runs (the program file is held locked) changes
// nothing and ends with 1.
//
// Ctrl-C, TERM or the terminal's hang-up (once catch_setup_stops ran) lets the step under way end
// and stops the setup before its next one: it says on stderr and in the log which steps were done
// and which were left, that "kxConfig setup" again finishes it (the progress mark of
// setup_progress.h), and answers 128 + the signal. Once config.xml with the answers is saved, the
// setup ends as if none had come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kxconfig {

class config_app;

inline constexpr const char* kSetupWord = "setup";
inline constexpr const char* kSetupAdminName = "admin";
inline constexpr uint16_t kSetupDefaultPort = 8080;

struct unattended_answers {
  uint16_t web_port = kSetupDefaultPort;
  std::string admin_name = kSetupAdminName;
  std::string password;  // "" : a random one, printed once
};

// Notes Ctrl-C, TERM and hang-up for run_unattended_first_run instead of ending the program.
void catch_setup_stops();

// 0 when the installation is ready (prepared now or before), 1 when a step failed (named in `out`),
// 128 + the signal when a stop came before it was.
int run_unattended_first_run(config_app& app, const unattended_answers& answers, std::FILE* out);

// The answers from the environment: KX_WEB_PORT (1 to 65535) and KX_ADMIN_PASSWORD. False, with
// the reason in `why`, for a port that is no such number.
bool unattended_answers_from_environment(unattended_answers& answers, std::string& why);

}  // namespace kxconfig
