// The built-in functions of the template language (tpl_context::call_builtin).
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/json_escape.h"
#include "base/memq.h"
#include "base/regex.h"
#include "base/strutil.h"
#include "web/server/tpl_context.h"

namespace {

enum builtin {
  b_disabled, b_selected, b_checked, b_getclass, b_switch, b_encode, b_json_encode, b_slash, b_wildmat,
  b_eval, b_join, b_null, b_toupr, b_trunc, b_bit, b_inc, b_dec, b_is,
  b_islt, b_isgt, b_push, b_pop, b_get, b_set, b_exec, b_rx, b_replace
};

constexpr int min_args[] = {2, 2, 2, 1, 4, 1, 1, 1, 2, 1, 0, 0, 1, 2, 2, 1, 1, 0, 2, 2, 2, 1, 1, 2, 1, 0, 0};
static_assert(std::size(min_args) == b_replace + 1);

// Regular-expression options of `rx` and `replace`: multi-line, dot-all, lenient.
constexpr uint16_t tpl_rx_options = 17920;

// The standard decimal reading: leading white space, a sign, digits up to the first other byte.
int64_t to_i64(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

bool ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void write_bool(MemQ& out, bool v) { out.append_str(v ? "true" : "false"); }

// Longest run of bits `bit` writes; beyond 32 they are zeros anyway.
constexpr int64_t max_bit_count = 1024;

}  // namespace

// One call: the split arguments and their evaluation.
struct tpl_builtin_call {
  tpl_context& ctx;
  int32_t depth;
  char* args[tpl_max_args];
  int n;

  std::string arg(int i, bool* ok = nullptr) {
    if (i >= n) {
      if (ok) *ok = false;
      return {};
    }
    return tpl_eval_arg(ctx, args[i], depth + 1, ok);
  }
  bool eval_into(int i, MemQ& out) { return i < n && ctx.eval(args[i], out, depth + 1); }
};

bool tpl_context::call_builtin(int which, char* args_text, MemQ& out, int32_t depth) {
  tpl_builtin_call c{*this, depth, {}, 0};
  c.n = tpl_parse_args(args_text, c.args);
  if (c.n < min_args[which]) return false;
  bool ok = true;
  switch (which) {
    case b_disabled:
    case b_selected:
    case b_checked: {
      std::string a = c.arg(0), b = c.arg(1, &ok);
      if (!ok) return false;
      bool eq = strcasecmp(a.c_str(), b.c_str()) == 0;
      if (which == b_disabled) write_bool(out, eq);
      else if (eq) out.append_str(which == b_selected ? "selected" : "checked");
      return true;
    }
    case b_getclass: {
      std::string name = c.arg(0);
      variable* v = find_var(name.c_str());
      if (v && !v->value.empty()) {
        bool odd = v->value[0] == 'o';
        out.append_str(odd ? "class=o" : "class=e");
        v->value = odd ? "e" : "o";
      } else {
        if (v) remove_var(name.c_str());
        set_var(name.c_str(), "e");
        out.append_str("class=\"o\"");
      }
      return true;
    }
    case b_switch: {
      std::string a = c.arg(0), b = c.arg(1, &ok);
      if (!ok) return false;
      return c.eval_into(strcasecmp(a.c_str(), b.c_str()) == 0 ? 2 : 3, out);
    }
    case b_encode: {
      std::string t = c.arg(0, &ok);
      tpl_html_escape(out, t);
      return ok;
    }
    case b_json_encode: {
      std::string t = c.arg(0, &ok);
      json_escape_string(out, t.c_str(), static_cast<ptrdiff_t>(t.size()));
      return ok;
    }
    case b_slash: {
      std::string t = c.arg(0, &ok);
      for (char ch : t) {
        switch (ch) {
          case '\r': out.append_str("\\r"); break;
          case '\n': out.append_str("\\n"); break;
          case '\\': out.append_str("\\\\"); break;
          case '"': out.append_str("\\\""); break;
          default: out.append(&ch, 1);
        }
      }
      return ok;
    }
    case b_wildmat: {
      std::string t = c.arg(0), p = c.arg(1, &ok);
      if (!ok) return false;
      write_bool(out, wildcard_match_nocase(t.c_str(), p.c_str()));
      return true;
    }
    case b_eval: {
      std::string t = c.arg(0);
      tpl_expand_text(*this, t.c_str(), out, depth + 1, '$');
      return true;
    }
    case b_join:
      for (int i = 0; i < c.n; ++i) c.eval_into(i, out);
      return true;
    case b_null: {
      for (int i = 0; i < c.n; ++i) c.arg(i);
      return true;
    }
    case b_toupr: {
      std::string t = c.arg(0);
      if (c.n < 2) {
        for (char& ch : t) ch = upper(ch);
      } else {
        std::string mode = c.arg(1);
        bool all = strcasecmp(mode.c_str(), "all") == 0;
        bool word_start = true;
        for (char& ch : t) {
          if (ws(ch)) {
            word_start = true;
            continue;
          }
          if (word_start) {
            ch = upper(ch);
            if (!all) break;
          }
          word_start = false;
        }
      }
      out.append(t);
      return true;
    }
    case b_trunc: {
      std::string t = c.arg(0), set = c.arg(1);
      out.append(t.c_str(), std::strcspn(t.c_str(), set.c_str()));
      return true;
    }
    case b_bit: {
      std::string v = c.arg(0), pos = c.arg(1, &ok);
      if (!ok) return false;
      int64_t count = 1;
      if (c.n > 2) {
        std::string cnt = c.arg(2, &ok);
        if (!ok) return false;
        count = to_i64(cnt);
        if (count < 1) count = 1;
      }
      count = std::min(count, max_bit_count);
      const uint32_t value = static_cast<uint32_t>(to_i64(v));
      const int64_t position = to_i64(pos);
      int64_t bit = position + count > 32 ? 31 : position + count - 1;
      for (int64_t i = 0; i < count; ++i, --bit)
        out.append_byte(bit >= 0 && bit < 32 && (value >> bit) & 1 ? '1' : '0');
      return true;
    }
    case b_inc:
    case b_dec: {
      std::string name = c.arg(0);
      const char* old = get_var(name.c_str());
      std::string value = "0";
      if (old && *old) {
        char buf[32];
        int64_t x = std::strtoll(old, nullptr, 10);
        std::snprintf(buf, sizeof buf, "%" PRId64, which == b_inc ? x + 1 : x - 1);
        value = buf;
      }
      remove_var(name.c_str());
      set_var(name.c_str(), value);
      return true;
    }
    case b_is: {
      if (c.n == 0) {
        write_bool(out, false);
        return false;
      }
      std::string a = c.arg(0, &ok);
      bool found = false;
      for (int i = 1; i < c.n && !found; ++i) {
        std::string b = c.arg(i, &ok);
        found = strcasecmp(a.c_str(), b.c_str()) == 0;
      }
      write_bool(out, found);
      return ok;
    }
    case b_islt:
    case b_isgt: {
      int64_t a = to_i64(c.arg(0)), b = to_i64(c.arg(1));
      write_bool(out, which == b_islt ? a < b : a > b);
      return true;
    }
    case b_push: {
      std::string name = c.arg(0), value = c.arg(1);
      set_var(name.c_str(), value);
      return true;
    }
    case b_pop:
      remove_var(c.arg(0).c_str());
      return true;
    case b_get: {
      size_t len = 0;
      std::string name = c.arg(0);
      if (const char* v = get_var(name.c_str(), &len)) out.append(v, len);
      return true;
    }
    case b_set: {
      std::string name = c.arg(0), value = c.arg(1);
      remove_var(name.c_str());
      set_var(name.c_str(), value);
      return true;
    }
    case b_exec: {
      std::string text = "<$ " + c.arg(0) + " $>";
      int params = 0;
      for (int i = 1; i < c.n; ++i, ++params) {
        std::string value = c.arg(i);
        set_var(("param" + std::to_string(i)).c_str(), value);
      }
      tpl_expand_text(*this, text.c_str(), out, depth + 1, '$');
      for (int i = 1; i <= params; ++i) remove_var(("param" + std::to_string(i)).c_str());
      return true;
    }
    case b_rx: {
      if (c.n < 2) return true;
      bool ok2 = true;
      std::string pattern = c.arg(0, &ok), subject = c.arg(1, &ok2);
      if (!ok || !ok2) return true;
      regex_ptr program(regex_compile(pattern.c_str(), tpl_rx_options));
      const int groups = program->error == 0 ? program->groups : 0;
      for (int i = 0; i <= groups + 1; ++i) {
        const std::string name = "$" + std::to_string(i);
        while (remove_var(name.c_str())) {
        }
      }
      std::vector<regex_capture> caps(static_cast<size_t>(groups) + 1);
      bool matched = regex_search(program.get(), subject.c_str(), subject.c_str(), subject.size(), caps.data(),
                                  static_cast<uint32_t>(caps.size()));
      if (matched) {
        for (int i = 0; i <= groups; ++i) {
          const regex_capture& cap = caps[static_cast<size_t>(i)];
          if (!cap.start) continue;
          set_var(("$" + std::to_string(i)).c_str(),
                  std::string_view(cap.start, static_cast<size_t>(cap.length)));
        }
      }
      write_bool(out, matched);
      return true;
    }
    case b_replace: {
      if (c.n < 3) return true;
      bool ok2 = true, ok3 = true;
      std::string pattern = c.arg(0, &ok), subject = c.arg(1, &ok2), replacement = c.arg(2, &ok3);
      if (!ok || !ok2 || !ok3) return true;
      regex_ptr program(regex_compile(pattern.c_str(), tpl_rx_options));
      regex_replace(program.get(), out, subject.c_str(), subject.size(), replacement.c_str());
      return true;
    }
    default:
      return false;
  }
}
