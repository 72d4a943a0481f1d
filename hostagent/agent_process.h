// Finding, ending and cleaning up after the telemetry agent ("zozedavi") and its plug-ins
// ("vozi-plugin"): processes are found by a fragment of their image path (/proc/<pid>/exe, case
// kept), held by pidfd so a reused pid is never hit, and ended with SIGKILL. Processes this account
// may not signal are passed over. The agent's temp folder is emptied without following links.
//
// Thread-safe: `started_children` is read and appended under its lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

class process_child {
 public:
  // Takes the pidfd of `pid`; `own` is the child this program started (reaped when seen ended).
  process_child(int pid, int pidfd, std::unique_ptr<platform::child_process> own = nullptr);
  ~process_child();
  process_child(const process_child&) = delete;
  process_child& operator=(const process_child&) = delete;

  bool is_running();
  // True when it was not running or has ended right after the kill.
  bool terminate();
  int pid() const { return pid_; }
  bool reaped() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return reaped_;
  }
  int handle() const { return pidfd_; }

 private:
  bool ended_now();  // the pidfd is readable; an ended child of ours is reaped
  int pid_;
  int pidfd_;
  std::unique_ptr<platform::child_process> own_;
  bool reaped_ = false;
  uint32_t exit_code_ = 0;
  std::recursive_mutex mutex_;  // the entry may sit in lists of several threads
};

using process_list = std::vector<std::shared_ptr<process_child>>;

// The agents this program started (never trimmed while it runs), with their lock.
process_list& started_children();
std::mutex& started_children_lock();

// The agent's temp folder ("/var/lib/Varnholt/Kestrix Vozi/temp"; KX_VOZI_TEMP_FOLDER in tests).
std::string agent_temp_folder();
// The agent's image name, searched beside the program.
inline constexpr const char* agent_image_fragment = "zozedavi";
inline constexpr const char* plugin_image_fragment = "vozi-plugin";

// False only when the process list cannot be read.
bool find_processes(const std::string& fragment, process_list& out);
bool is_vozi_agent_running();
void kill_processes();
// Reaps the ended children this program adopted as subreaper (plug-ins whose agent ended); an
// agent it started is left to its own entry, which reaps it.
void reap_adopted_children();
// kill_processes, a second's wait, then the temp folder emptied.
void cleanup();
void cleanup_temp_directory();
// Empties `folder` (and below the top removes it); true when all went.
bool delete_tree(const std::string& folder, unsigned depth);
