// kxrpt_pictures FOLDER: writes the resource pictures of report icon cells below FOLDER (the
// installation's wwwroot/cfg/v8). Run by the build.
#include <cstdio>
#include <string>

#include "platform/canvas.h"
#include "reporting/pictures/resource_pictures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kxrpt_pictures FOLDER\n");
    return 2;
  }
  std::string error;
  const bool ok = write_resource_pictures(argv[1], error);
  platform::canvas_library_shutdown();
  if (!ok) {
    std::fprintf(stderr, "kxrpt_pictures: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
