#include "platform/login_session.h"

#include <fstream>
#include <string>

namespace platform {

bool process_lacks_login_session() {
  std::ifstream f("/proc/self/sessionid");
  std::string id;
  if (!(f >> id)) return false;
  // 4294967295 (-1): no session was ever set for this process or its ancestors.
  return id == "4294967295";
}

}  // namespace platform
