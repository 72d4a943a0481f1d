// kxservice: the monitoring service's program entry, in the program shell with its identity.
#include "service/service_entry.h"

#include <curl/curl.h>

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  const int rc = service_shell_main(kxservice_identity(), argc, argv);
  curl_global_cleanup();
  return rc;
}
