// kxrptsrv: the reporting service's program entry, in the program shell with its identity.
#include "reporting/rptsrv_service.h"

int main(int argc, char** argv) { return service_shell_main(rptsrv_identity(), argc, argv); }
