#include "hostagent/host_service.h"

int main(int argc, char** argv) { return host_agent_main(argc, argv); }
