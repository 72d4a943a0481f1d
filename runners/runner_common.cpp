#include "runners/runner_common.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/program_usage.h"
#include "config/record_file.h"
#include "monitors/runner_launch.h"
#include "platform/file.h"
#include "platform/inherited_signals.h"
#include "platform/standard_streams.h"

void runner_process_setup() {
  platform::take_inherited_signals();
  const std::string folder = runner_own_folder();
  if (::chdir(folder.c_str()) != 0) std::fprintf(stderr, "cannot change to the program folder: %s\n", folder.c_str());
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("kxext", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
}

int runner_id_command_line(int argc, char** argv, const char* program, const char* usage) {
  platform::hold_standard_streams();
  // Before the usage too: a reader that went away is said, not a silent death by SIGPIPE.
  platform::take_inherited_signals();
  for (int i = 1; i < argc; ++i)
    if (is_help_argument(argv[i])) return usage_help(program, usage);
  // No argument goes on (the runner answers that itself). The id is read from the first word's
  // leading digits and the words after it are the service's (the WMI runner's credential words);
  // a first word without a digit to start with is no id.
  if (argc > 1 && !std::isdigit(static_cast<unsigned char>(argv[1][0]))) return usage_refused(program, argv[1], usage);
  return -1;
}

int runner_answer_sent(const char* program) { return output_delivered(program, "the results"); }

int64_t runner_monitor_id(const char* text) { return text ? std::strtoll(text, nullptr, 10) : 0; }

xml_ptr runner_load_monitor(int64_t id, uint32_t& type_id) {
  const std::string path = config_store_root() + "\\config\\monitors\\" + std::to_string(id) + ".x";
  type_id = 0;
  return config_read_object_file(path, nullptr, &type_id, nullptr);
}

void runner_say_no_monitor(const char* program, int64_t id) {
  const std::string file =
      platform::full_native_path(config_store_root() + "\\config\\monitors\\" + std::to_string(id) + ".x");
  const bool there = ::access(file.c_str(), F_OK) == 0;
  std::fprintf(stderr, "%s: no monitor %lld can be read (%s %s)\n", program, static_cast<long long>(id), file.c_str(),
               there ? "is damaged or cannot be read" : "does not exist");
}

std::string runner_result_lines(const monitor_result_buffer& result) {
  std::string out;
  char line[64];
  for (uint32_t i = 0; i < result.count && i < monitor_result_buffer::capacity; ++i) {
    std::snprintf(line, sizeof line, "%d,%.0f\n", result.entries[i].metric, result.entries[i].value);
    out += line;
  }
  return out;
}
