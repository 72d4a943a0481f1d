// The query-language data emitter: column texts of the status lists and reports such as "p(type)",
// "x(nv/addr)" or "t(owner).ubbs2html()" parsed once into a node tree (`kx_ql_query`) and rendered
// for one configuration record at a time through a provider (`kx_ql_data`), plus the JavaScript
// string escaper `js_escape_string` the page writers share (the JSON one is base/json_escape.h).
//
// Grammar: double-quoted literals (backslash escapes), calls name(args...) with up to ten
// arguments, nested groups "( ... )", "+" (separates parts that the reworking calls must not reach)
// and "||" (the rest of the group only when nothing was written since the group began or the last
// "+"); bare words are ignored.
// Calls of the provider: x(path), t(tag), p(alias), xrx(name re[, value re]), trx(...), .tojs,
// .slice(start[, count]), .names, .values, .slash, .ubbs2txt, .ubbs2html. With a user account the
// record calls need its view right (1) or view-and-attributes right (33); "p(name)" without view
// gives the record's id, and x and xrx give the record's secrets (config/secret_names.h) only with
// the right to change it (3), and never for a column that hides them.
//
// A query is set once and rendered any number of times; one thread at a time uses a query and its
// provider. Rendering reads the bound record: the caller holds the configuration read lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/memq.h"

class config_obj;
class kx6_user_obj;
class kx_ql_query;

// Block size of the work queue each render of a group takes.
inline constexpr uint32_t ql_work_block = 16368;

enum ql_kind : uint32_t { ql_group = 0, ql_text = 1, ql_plus = 2, ql_or_else = 3, ql_call = 4, ql_word = 5 };

struct ql_node {
  uint32_t kind = ql_group;
  const char* text = nullptr;  // text: the decoded literal; call: its name; word: where it starts
  int32_t length = 0;          // text: bytes of the literal; call: number of arguments
  ql_node* next = nullptr;
  ql_node* first_child = nullptr;  // group: its first element; call: its first argument
  ql_node* parent = nullptr;       // nested groups
};

// What the renderer asks of a data provider.
class kx_ql_context {
 public:
  virtual ~kx_ql_context() = default;
  // Performs one call node, writing into the query's current output.
  virtual bool call(kx_ql_query& query, const ql_node* node, const kx6_user_obj* user) = 0;
  // Writes what the provider holds pending into the query's current output.
  virtual bool flush(kx_ql_query& query) = 0;
};

// Keeps a few freed queue blocks of one size for the next queue: a list renders its queries once
// per row, and every render takes a fresh work queue.
class ql_block_cache final : public mq_fallocator {
 public:
  explicit ql_block_cache(uint32_t size) : size_(size) { free_.reserve(capacity); }
  ~ql_block_cache();
  ql_block_cache(const ql_block_cache&) = delete;
  ql_block_cache& operator=(const ql_block_cache&) = delete;
  memq_block* allocate(uint32_t size) override;
  void free(memq_block* block, uint32_t size) noexcept override;

 private:
  static constexpr size_t capacity = 8;
  uint32_t size_;
  std::vector<memq_block*> free_;
};

class kx_ql_query {
 public:
  kx_ql_query() = default;
  kx_ql_query(const kx_ql_query&) = delete;
  kx_ql_query& operator=(const kx_ql_query&) = delete;

  // False for null or when a text is already set; otherwise copies and parses it (an empty text
  // gives a root group without children).
  bool set_query(const char* text);
  // Parses from the cursor (inside the query's own text) and answers this level's group.
  ql_node* parse_query(char*& cursor, bool nested);
  // Renders the group's children into the current output (provider and outputs set by the caller;
  // they are as the caller set them afterwards).
  void render(const ql_node* group, const kx6_user_obj* user);
  // Renders the root for one provider into `out`.
  void render_into(kx_ql_context& provider, MemQ& out, const kx6_user_obj* user);

  const ql_node* root() const { return nodes_.empty() ? nullptr : &nodes_.front(); }
  size_t node_count() const { return nodes_.size(); }

  kx_ql_context* provider = nullptr;
  MemQ* current_output = nullptr;
  MemQ* outer_output = nullptr;

 private:
  ql_node* new_node(uint32_t kind);
  void split_args(char*& cursor, ql_node* call);

  std::unique_ptr<char[]> text_;
  std::deque<ql_node> nodes_;  // stable addresses; node 0 is the root group
  ql_block_cache blocks_{ql_work_block};  // the work queues' blocks
};

// The provider bound to one configuration record.
class kx_ql_data : public kx_ql_context {
 public:
  bool call(kx_ql_query& query, const ql_node* node, const kx6_user_obj* user) override;
  bool flush(kx_ql_query& query) override;
  // False for a null name; a null value becomes the empty text.
  bool add_pair(const char* name, const char* value);
  size_t pair_count() const { return pairs_.size(); }

  // Borrowed; set before each render and cleared after.
  config_obj* record = nullptr;
  // Set: x and xrx give no secret of the record, whoever asks (texts that reach people other than
  // the one asking, such as reports).
  bool hide_secrets = false;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// One column: its parsed query and a provider, rendering one text per record.
class ql_column {
 public:
  bool set_query(const char* text) { return query_.set_query(text); }
  // Appends the column's text for the record (nothing when it renders nothing).
  void render(config_obj* record, const kx6_user_obj* user, MemQ& out);
  // From now on the column gives no secret of a record (kx_ql_data::hide_secrets).
  void hide_secrets() { data_.hide_secrets = true; }

 private:
  kx_ql_query query_;
  kx_ql_data data_;
};

// Appends the text with CR, LF, backslash and double quote written as \r \n \\ \".
void js_escape_string(MemQ& out, const char* text);
void js_escape_string(MemQ& out, const char* text, size_t length);
