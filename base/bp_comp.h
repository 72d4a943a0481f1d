// Compiler of the expression language: parse tree (base/bp_lexer.h) -> self-contained program block.
//
// A program block (bp_program) is one allocation: header, code (16-bit opcodes in postfix order),
// constants (typed_value), the working copy of the constants a run fills, the value stack and the
// text pool (decoded string literals, each followed by a NUL, and embedded compiled regular
// expressions). String and regex constants hold absolute pointers into the block's own pool, so a
// block is never moved or copied byte for byte; it is freed as one allocation (bp_program_free).
//
// Opcodes: 0x8000 + i pushes constant i; 0..22 apply that operator; 0x7FFE (rxget's argument
// separator) does nothing; 0x7FFF ends the program.
//
// bp_comp_base embeds no regular expressions (its rxis/rxget fail when run); bp_comp_generic
// compiles the patterns of rxis and rxget and embeds them. Users give `$` variables a meaning by
// deriving from bp_comp_generic and overriding resolve_variable (usually answering a variable
// reference, type 11, that their bp_exec_generic subclass understands).
//
// Ownership: the compiler owns its program and frees it when destroyed; a compiler compiles
// once. The block is written by every run (base/bp_exec.h), so one program must not be run by two
// threads at once. A compiler is used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/bp_lexer.h"
#include "base/typed_value.h"

constexpr uint32_t bp_kind_base = 0xB0A10040;
constexpr uint32_t bp_kind_generic = 0xC0B11050;
constexpr uint16_t bp_op_push = 0x8000;
constexpr uint32_t bp_max_constants = 32768;

struct bp_program {
  uint32_t kind_tag;
  uint32_t total_size;
  uint32_t code_offset, code_size;            // bytes; two per opcode
  uint32_t constants_offset, constants_size;  // bytes; one typed_value per constant
  uint32_t working_offset, working_size;
  uint32_t stack_offset, stack_size;          // one typed_value per level of the greatest depth
  uint32_t text_offset, text_size;
  uint32_t depth;                             // while compiling and while running
  uint8_t linked;
  uint8_t error;
  uint32_t greatest_depth;

  uint16_t* code() { return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(this) + code_offset); }
  typed_value* constants() {
    return reinterpret_cast<typed_value*>(reinterpret_cast<char*>(this) + constants_offset);
  }
  typed_value* working() { return reinterpret_cast<typed_value*>(reinterpret_cast<char*>(this) + working_offset); }
  typed_value* stack() { return reinterpret_cast<typed_value*>(reinterpret_cast<char*>(this) + stack_offset); }
  char* text_pool() { return reinterpret_cast<char*>(this) + text_offset; }
  uint32_t opcode_count() const { return code_size / 2; }
  uint32_t constant_count() const { return constants_size / sizeof(typed_value); }
};

// An embedded regular expression in the text pool: this header, then the compiled program.
struct bp_regex_header {
  uint32_t zero;
  uint32_t pattern_offset;  // pool offset of the pattern's string
};

// Present, kind tag set, linked and no error: the only programs that may be run.
bool bp_program_usable(const bp_program* p);
void bp_program_free(bp_program* p);

class bp_comp_base {
 public:
  bp_comp_base() = default;
  virtual ~bp_comp_base();
  bp_comp_base(const bp_comp_base&) = delete;
  bp_comp_base& operator=(const bp_comp_base&) = delete;

  // Compiles the parser's stored root. False when the parser holds no root, the compiler already
  // holds a program, or any step failed (the program then keeps its error flag). The parser is
  // only read.
  bool compile(bp_lexer_base* parser);

  bp_program* program() const { return program_; }
  bool usable() const { return bp_program_usable(program_); }

  // Emit steps, public for tests and subclasses.
  int32_t add_constant(const typed_value& v);
  bool push_constant(const typed_value& v);
  bool emit_op(uint16_t opcode);
  bool link();

  virtual void emit(const bp_node* node);                                              // slot 0
  virtual bool resolve_variable(const char* text, uint32_t length, typed_value* out);   // slot 1
  virtual bool make_operand(typed_value* out, const char* text, uint32_t length, uint32_t kind);  // slot 2
  virtual uint32_t kind_tag() const { return bp_kind_base; }                            // slot 3

 protected:
  void fail() {
    if (program_) program_->error = 1;
  }
  // Appends decoded literal bytes plus a NUL to the pool; answers the string constant.
  typed_value pool_string(const char* bytes, size_t n);
  std::vector<char>& pool() { return pool_; }
  // Pool bytes of a string constant made by make_operand (length counts the NUL).
  const char* pool_bytes(const typed_value& v) const { return pool_.data() + v.v.u64; }
  // Guards the recursion of emit against trees too deep for the stack.
  struct depth_guard {
    bp_comp_base* c;
    bool ok;
    explicit depth_guard(bp_comp_base* comp) : c(comp), ok(++comp->emit_depth_ <= max_emit_depth) {
      if (!ok) c->fail();
    }
    ~depth_guard() { c->emit_depth_--; }
  };
  static constexpr uint32_t max_emit_depth = 4096;

  bp_program* program_ = nullptr;
  bp_lexer_base* parser_ = nullptr;

 private:
  std::vector<uint16_t> code_;
  std::vector<typed_value> constants_;
  std::unordered_map<std::string, int32_t> constant_index_;  // all 16 bytes of a constant -> index
  std::vector<char> pool_;
  uint32_t emit_depth_ = 0;
};

class bp_comp_generic : public bp_comp_base {
 public:
  void emit(const bp_node* node) override;
  uint32_t kind_tag() const override { return bp_kind_generic; }

 private:
  bool emit_regex_op(const bp_node* node);
};
