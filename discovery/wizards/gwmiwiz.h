// The WMI browse wizard: namespaces, classes, properties and instances of a machine, and one
// property of one instance, each step a job tied to the session's event by the database wizard's
// handshake (sqlwiz_requests.h), over the wizard state "wiz/gwmiwiz".
//
// The listing routines are also called directly (the WMI class wizard's worker): each opens its own
// connection on "\\server\namespace" with a budget of 600,000 ms and the credential's identity when
// one is given, adds its entries ("id", "name") to `tree`, writes "total" and sorts by "name".
// Statements pass the WQL identifier and literal checks of the generic WMI monitor; a statement or
// path over 511 bytes fails its request.
#pragma once

#include <cstdint>

#include "base/xml.h"
#include "discovery/wizards/sqlwiz_requests.h"

class cred_access;
class kx6_viewstate_obj;
struct sqlwiz_credential;

xml_obj* gwmiwiz_state_tree(kx6_viewstate_obj* session);

// Steps 2 to 6 run "getnamespaces", "getclasses", "getproperties", "getinstances", "execquery";
// step 7 is the last page; anything else the first.
const char* gwmiwiz_dispatch(int step, kx6_viewstate_obj* session, sqlwiz_pages& pages);
bool gwmiwiz_run_request(const char* name, int kind, kx6_viewstate_obj* session, bool& shown);
bool gwmiwiz_collect_results(const char* name, kx6_viewstate_obj* session);

// As sqlwiz_apply_credential, but an opened credential is always kept (the connection logs on with
// it) and the error entry carries "GWMIState".
bool gwmiwiz_apply_credential(sqlwiz_credential& holder, int64_t id, xml_ptr& errors, int64_t account = 0);

bool gwmiwiz_get_namespaces(const char* server, xml_obj* tree, cred_access* credential);
bool gwmiwiz_walk_namespaces(const char* server, const char* name_space, xml_obj* tree, cred_access* credential,
                             int64_t& count);
bool gwmiwiz_get_classes(const char* server, const char* name_space, xml_obj* tree, cred_access* credential);
bool gwmiwiz_get_properties(const char* server, const char* name_space, const char* class_name, xml_obj* tree,
                            cred_access* credential);
bool gwmiwiz_get_instances(const char* server, const char* name_space, const char* class_name, const char* property,
                           xml_obj* tree, cred_access* credential);
bool gwmiwiz_exec_query(const char* server, const char* name_space, const char* class_name, const char* property,
                        const char* instance, const char* instance_property, xml_obj* tree, cred_access* credential);

// The jobs (the private state copy and the session's user in, the results out).
xml_ptr gwmiwiz_job_getnamespaces(xml_obj* state, int64_t account);
xml_ptr gwmiwiz_job_getclasses(xml_obj* state, int64_t account);
xml_ptr gwmiwiz_job_getproperties(xml_obj* state, int64_t account);
xml_ptr gwmiwiz_job_getinstances(xml_obj* state, int64_t account);
xml_ptr gwmiwiz_job_execquery(xml_obj* state, int64_t account);
