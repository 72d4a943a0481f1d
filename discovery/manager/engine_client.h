// The service's client of the discovery engine VHDiscoveryEngine12: the parameter record every start
// fills the same way, a temporary discovery run for a caller (`discovery_run`), the main discovery's
// topology (`discovery_get_topology`) and the engine's guess of an operating system.
//
// The engine is created through the local-server activation (discoveryengine/engine_activation.h)
// unless a test installs a factory. Its texts become property trees through platform/xml_dom, so
// the attributes survive as "@name" values (an element with neither attributes nor child elements
// becomes a value holding its text). The application name is "kestrix"; the main discovery's file
// is "kestrix.dat".
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/xml.h"
#include "discoveryengine/engine_contract.h"

class discovery_manager;

inline constexpr const char* discovery_app_name = "kestrix";
inline constexpr const char* discovery_main_file = "kestrix.dat";

// The engine factory: default the local-server activation; an empty function restores it.
using discovery_engine_factory = std::function<snmplib::ref_ptr<vhd::IVHDiscoveryEngine>()>;
void discovery_set_engine_factory(discovery_engine_factory factory);
// A new engine named "kestrix"; null when it cannot be created.
snmplib::ref_ptr<vhd::IVHDiscoveryEngine> discovery_create_engine();

// The engine's XML as a property tree (the root element's content); null when it does not parse.
xml_ptr bstr_to_xml_tree(const std::string& text);
// True when the last path component (after the last "\" or "/") is "kestrix.dat", case ignored.
bool discovery_is_main_file(const std::string& file_name);

// "<IPAddressRanges>" and one "<IPAddressRange start='..' end='..'></IPAddressRange>" per `ranges`
// child whose start and end are dotted IPv4 addresses, then "</IPAddressRanges>".
std::string discovery_range_list(const xml_obj* request);
// Fills the record from a request tree (communities of "creds/snmp", at most 10 distinct, in both
// arrays; ranges; "hops", "timeoutsearch", "timeoutsnmp" with defaults 0, 3, 3).
void discovery_fill_parameters(const xml_obj* request, bool temporary, const std::string& log_folder,
                               vhd::VHDiscoveryParameters& p);

// Runs one temporary discovery and waits for its topology (none on cancel, stop request, a failed
// start or `silence_ms` without any message). Reports go through `manager` (the process's by default).
xml_ptr discovery_run(const xml_obj* request, discovery_manager* manager = nullptr);
// The main discovery's topology; null when there is none or no engine.
xml_ptr discovery_get_topology(discovery_manager* manager = nullptr);
// The engine's guess of the operating system of `vendor` from a system description; empty when
// the engine cannot be created or answers a failure.
std::string discovery_guess_os(uint32_t vendor, const char* description);

// The silence after which a temporary run gives up (60 s unless told).
void discovery_set_run_silence_ms(uint32_t ms);
