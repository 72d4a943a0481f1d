// The SNMP trap monitor (type 34): a monitor that polls nothing and listens for traps.
//
// When the service's trap listener receives a trap it asks every enabled trap monitor, under the
// configuration read lock, whether the trap matches (`matches_trap`) and builds the alert content
// of each match with `describe_trap`. What the match needs is compiled once by `attach_tree`: the
// accepted sender address ranges, the expected version and enterprise OID, and an optional content
// filter, written in the tree as OR groups of AND terms over named trap variables and compiled into
// an expression program whose `$name` operands fetch the trap's variable bindings.
//
// A filter's result does not depend on the order of the trap's bindings: each variable walks the
// bindings of its own OID independently, and the program runs over every combination of them (up
// to `k_max_filter_runs`) until one passes.
//
// Ownership: the record owns its program, variables and ranges; attach_tree replaces them whole
// under the write lock and leaves them untouched when it refuses a tree. matches_trap and
// describe_trap only read the record (their match state lives on the caller's stack), so any
// number of readers may call them at once under the read lock. The program block is written by
// every run, so runs of one record are serialised by the record's own small lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/bp_comp.h"
#include "base/bp_exec.h"
#include "config/monitor_obj.h"

struct snmp_trap_fields;
class snmp_trap_bindings;

// A variable a trap filter may name: which bindings it fetches and what type it takes.
struct trap_variable {
  bool numeric = false;  // "math": every number type; "text": strings only
  bool exact = false;    // "exact": the OID itself; "prefix": OIDs below it (never the OID itself)
  std::string name;
  std::string oid;
};

// Compiler of trap filters: `$name` becomes a reference to that variable's index.
class comp_trap : public bp_comp_generic {
 public:
  explicit comp_trap(const std::vector<trap_variable>* variables) : variables_(variables) {}
  bool resolve_variable(const char* text, uint32_t length, typed_value* out) override;
  // Hands the compiled program to the caller, who frees it with bp_program_free.
  bp_program* take_program() {
    bp_program* p = program_;
    program_ = nullptr;
    return p;
  }

 private:
  const std::vector<trap_variable>* variables_;
};

// The state of one match: per variable, the bindings it may take and the one in use.
struct trap_match_context {
  const snmp_trap_bindings* bindings = nullptr;
  const std::vector<trap_variable>* variables = nullptr;
  struct slot {
    bool built = false;
    std::vector<uint32_t> candidates;  // binding indexes whose OID and type fit
    size_t current = 0;
  };
  std::vector<slot> slots;
  bool type_mismatch = false;  // an exact variable's binding had the wrong type
  // Moves to the next combination of the variables loaded so far; false when all were tried.
  bool advance();
};

// Executor of trap filters: loads each variable from its current binding.
class exec_trap : public bp_exec_generic {
 public:
  explicit exec_trap(trap_match_context* context) : context_(context) {}
  bool load_variable(const typed_value* reference, typed_value* out) override;

 private:
  trap_match_context* context_;
};

class kx6_snmptrap_obj : public kx6_monitor_obj {
 public:
  // Bounds the runs of one match (combinations of the variables' bindings), so a trap with many
  // bindings cannot hold a listener thread.
  static constexpr uint32_t k_max_filter_runs = 65536;

  explicit kx6_snmptrap_obj(int64_t id);
  ~kx6_snmptrap_obj() override;

  // Validates the address ranges, the enterprise OID and the content filter and compiles the
  // filter, then hands the tree to the monitor. A refused tree is freed when adopted and the record
  // keeps everything it had.
  bool attach_tree(xml_obj* tree, bool adopt) override;

  // Whether the trap passes every test of the record. The bindings are the trap's variable list,
  // the fields the decoder's named texts, the sender the address the datagram came from.
  bool matches_trap(const snmp_trap_bindings* bindings, const snmp_trap_fields* fields,
                    const char* sender) const;
  // The alert content of a matching trap ("found" = "1" and a "match" element of "var" name/value
  // pairs); null when an argument is null. The received community is a secret and is left out.
  xml_ptr describe_trap(const snmp_trap_bindings* bindings, const snmp_trap_fields* fields,
                        const char* sender) const;

  // Compiled settings, for the listener and tests (read under the configuration lock).
  const std::vector<trap_variable>& variables() const { return variables_; }
  bool has_filter() const { return program_ != nullptr; }
  const std::string& enterprise() const { return enterprise_; }
  int32_t version() const { return version_; }
  bool address_from_trap() const { return address_from_trap_; }

  // The filter text that the "eqs" groups of a "content" element give, or false when they give
  // none (unknown variable, incomplete term, no group).
  static bool build_filter_text(const xml_obj* eqs, const std::vector<trap_variable>& variables,
                                std::string& out);

 protected:
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;

 private:
  struct range {
    uint32_t start, end;  // host order, both inclusive
  };
  bool run_filter(const snmp_trap_bindings* bindings) const;

  bp_program* program_ = nullptr;
  std::vector<trap_variable> variables_;
  std::vector<range> ranges_;
  std::string enterprise_;
  bool address_from_trap_ = true;
  int32_t version_ = 0;
  mutable std::mutex filter_lock_;  // a program block is written by its runs
};
