// The process-wide discovery manager: the service's client of the discovery engine, which runs the
// discovery and setup wizards' device scans.
//
// This is the part the start-up needs: the one manager, made once on first use of
// discovery_manager_global() (no load-time constructor, so no start-up order to depend on), knowing
// the program folder below which its data files and logs live. The scan loop, its task, its folders'
// names and its stop belong to the discovery subsystem. Reading the folder is thread-safe.
#pragma once

#include <string>
#include <utility>

class discovery_manager {
 public:
  // `program_folder` in the designed form. Nothing is created or checked here.
  explicit discovery_manager(std::string program_folder) : program_folder_(std::move(program_folder)) {}

  const std::string& program_folder() const { return program_folder_; }

 private:
  std::string program_folder_;
};

// The one manager of the process, made on first call over the store root.
discovery_manager& discovery_manager_global();
