// What discovery adds to the store's start-up: the repair of the loaded network scan list
// (`netscan_repair_entries`) and the services of this machine in new default discovery settings;
// with them the engine client's hooks of the scan pages. Installed once, before the store loads.
#pragma once

// Installs both start-up hooks of the store.
void netscan_install_store_hooks();

// Lists this machine's services and adds them to the stored discovery settings' catalogue, which
// is written.
void netscan_seed_service_catalogue();
