// The page template language: the evaluation context of one rendering (`tpl_context`), the
// expression interpreter with its built-in functions, argument splitting and text expansion.
//
// A template text is literal text with embedded expressions between "<%" and "%>" (or "<$" and "$>"
// for the pre-pass and for `eval`/`exec`). An expression is a quoted literal, a call of one of the
// 27 built-ins, or anything else, which is offered to the registered providers in registration
// order; the first that answers true writes the result. Nothing is compiled or cached.
//
// Variables are a stack per name (names without case): a newer variable hides older ones of the
// same name. Providers are never removed; their user data belongs to the registering code.
// Recursion ends quietly at depth 128.
//
// Threads: a context belongs to the one thread that renders with it; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MemQ;
class tpl_context;

// Deepest evaluation that still runs.
inline constexpr int32_t tpl_max_depth = 128;
// Longest embedded expression copied on the stack; a longer one is copied to the heap, never cut.
inline constexpr size_t tpl_max_expression = 1023;
inline constexpr int tpl_max_args = 10;

// A provider: answers true when it recognised `expression` (leading white space removed, trailing
// blanks and tabs cut; it may cut the text further in place) and then has appended the result to
// `out`; false otherwise, without output. `depth` is the caller's depth plus one.
using tpl_provider = bool (*)(char* expression, void* user, MemQ& out, tpl_context& context, int32_t depth);

class tpl_context {
 public:
  tpl_context();
  ~tpl_context();
  tpl_context(const tpl_context&) = delete;
  tpl_context& operator=(const tpl_context&) = delete;

  // Appends a provider; answers its index.
  size_t add_provider(tpl_provider callback, void* user);
  // Adds a variable as the newest of its name (a null value is the empty text). False for a null
  // or empty name.
  bool set_var(const char* name, const char* value);
  bool set_var(const char* name, std::string_view value);
  // Removes the newest variable of the name; false when none or the name is empty.
  bool remove_var(const char* name);
  // Value of the newest variable of the name, or null (length 0) when none.
  const char* get_var(const char* name, size_t* length = nullptr) const;
  // The user data of the first provider whose callback is `callback`, or null.
  void* find_provider_data(tpl_provider callback) const;
  // True and the store of the first list provider (tpl_list_provider.h); false and null otherwise.
  bool find_list_store(class tpl_list_store*& store) const;

  // Evaluates one expression (changed in place), appending its output. True when it was handled.
  bool eval(char* expression, MemQ& out, int32_t depth);
  // The same on a copy of a constant text (of any length).
  bool eval_text(std::string_view expression, MemQ& out, int32_t depth);

 private:
  struct variable {
    std::string name;
    std::string value;
  };
  struct provider_entry {
    tpl_provider callback;
    void* user;
  };
  variable* find_var(const char* name);
  const variable* find_var(const char* name) const;
  bool call_builtin(int which, char* args_text, MemQ& out, int32_t depth);

  std::vector<variable> vars_;  // oldest first
  std::vector<provider_entry> providers_;
  friend struct tpl_builtin_call;
};

// Splits the argument list that starts at `text` (at "(") in place into at most 10 arguments;
// answers the count. Quoted runs protect "," "(" ")"; nesting is followed; a missing ")" is
// tolerated; text after the closing ")" and arguments past the tenth are ignored.
int tpl_parse_args(char* text, char* args[tpl_max_args]);

// Copies `text` to `out`, evaluating each expression between "<" delimiter and delimiter ">" at
// `depth`. An opening marker without a closing one makes the rest of the text the expression.
void tpl_expand_text(tpl_context& context, const char* text, MemQ& out, int32_t depth, char delimiter);
void tpl_expand_text_ex(tpl_context& context, const char* text, size_t length, MemQ& out, int32_t depth,
                        char delimiter);

// Shared helpers of the built-ins and providers.
// Evaluates `arg` (in place) at `depth` into a scratch queue and answers its text up to the first
// zero byte; `ok` tells whether the evaluation was handled.
std::string tpl_eval_arg(tpl_context& context, char* arg, int32_t depth, bool* ok = nullptr,
                         uint32_t block_size = 4080);
// Appends text with & < > " written as entities.
void tpl_html_escape(MemQ& out, std::string_view text);
