// Shared pieces of the configuration tool's tests: a temporary installation folder that is the
// current folder while the object lives, file helpers, and an application wired to scripted boxes.
#pragma once

#include "configtool/config_app.h"
#include "configtool/tui/box.h"
#include "harness/command_output.h"
#include "harness/temp_folder.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace kx_test {

struct in_temp_folder {
  temp_folder folder;
  std::string previous;
  in_temp_folder() {
    char buf[PATH_MAX];
    previous = ::getcwd(buf, sizeof buf) ? buf : "/";
    if (::chdir(folder.path.c_str()) != 0) folder.path.clear();
  }
  ~in_temp_folder() { [[maybe_unused]] int rc = ::chdir(previous.c_str()); }
  std::string path(const std::string& name) const { return folder.path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), {});
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}


// What xmllint's XPath evaluation prints for a file (its trailing line end removed).
inline std::string xpath(const std::string& file, const std::string& expr) {
  std::string out = run_command("xmllint --xpath '" + expr + "' " + file + " 2>&1");
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An application whose boxes are answered from a script and whose help opener records the URL.
struct scripted_app {
  tui::scripted_answerer boxes;
  kxconfig::config_app app;
  std::vector<std::string> opened;
  bool opener_works = true;
  scripted_app() {
    app.boxes = &boxes;
    app.open_manager = [] { return std::unique_ptr<platform::service_manager>(); };
    app.open_url = [this](const std::string& url) {
      opened.push_back(url);
      return opener_works;
    };
  }
};

}  // namespace kx_test
