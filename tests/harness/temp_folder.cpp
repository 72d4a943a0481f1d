#include "harness/temp_folder.h"

namespace kx_test {

temp_folder::temp_folder() {
  std::string t = (std::filesystem::temp_directory_path() / "kxtest.XXXXXX").string();
  path = ::mkdtemp(t.data()) ? t : std::string();
}

temp_folder::~temp_folder() {
  std::error_code ec;
  if (!path.empty()) std::filesystem::remove_all(path, ec);
}

}  // namespace kx_test
