// VHDiscoveryEngine12: the discovery engine's program (local server or service).
#include "discoveryengine/engine_module.h"

int main(int argc, char** argv) { return vhd::engine_module_main(argc, argv); }
