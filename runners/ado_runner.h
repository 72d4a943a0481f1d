// kxext_ado: runs the test of one database monitor (type 207, the connection test, or 208, the
// query test) in a process of its own and prints its result entries.
//
// Command line: the monitor id alone. The credential travels on standard input (the service writes
// it there and closes it, monitors/runner_launch.h): two lines, the user name and the password, each
// scrambled (memq_scramble) with the credential id "nv/cred/monitoring" as key and written as two
// hexadecimal digits per byte; a missing password line counts as empty. With such fields the runner
// holds that one credential, for database logons, in a store of its own; without them it drops the
// monitor's "cred" element and tests under its own account. The tests are the service's own
// (monitors/db_probe.h) run in this process without the error listing. Exit code always 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/secret.h"
#include "base/xml.h"

// Messages that end the program.
inline constexpr const char* ado_runner_no_arguments = "not enough parameters!\n";
inline constexpr const char* ado_runner_no_record = "\ncannot read config data for monitor\n";
inline constexpr const char* ado_runner_wrong_type = "\nmonitorid is not ado or qa ado\n";

// Decodes one field: pairs of hexadecimal digits from the start up to the first pair that is not
// two of them ("##" gives nothing), then the bytes unscrambled with the key. False only when the
// crypto library fails (then `out` is empty).
bool ado_runner_decode_field(std::string_view field, uint64_t key, secret_text& out);

// Splits the standard-input text into the two fields (LF ends a line, a CR before it is dropped).
// False when the text is empty: no credential was given.
bool ado_runner_split_fields(std::string_view input, std::string_view& user, std::string_view& password);

// Makes a store holding the one credential `id` (database logons, user as secret 0, password as
// secret 1) the current store, with an owner lookup that answers for that id alone.
void ado_runner_install_credential(uint64_t id, const secret_text& user, const secret_text& password);

// Prepares the record for its test: with `input` (standard input's text) holding fields, decodes
// them and installs the credential; otherwise removes the first "nv" element's "cred" element.
// False when decoding fails.
bool ado_runner_credential(xml_obj* record, std::string_view input);

// The program: `input` is what standard input held. Prints the lines or one message; answers 0.
int ado_runner_main(int argc, char** argv, std::string_view input);

// Standard input's text (at most 64 KiB; nothing when it is a terminal), to be wiped by the caller.
std::string ado_runner_read_input();
