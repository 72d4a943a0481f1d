#include "web/server/tpl_list_provider.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/memq.h"
#include "base/regex.h"
#include "config/config_obj.h"
#include "config/tpl_list_store.h"
#include "config/user_obj.h"
#include "web/server/tpl_providers.h"
#include "web/server/tpl_registry.h"
#include "web/server/tpl_system_provider.h"

bool tpl_context::find_list_store(tpl_list_store*& store) const {
  for (const provider_entry& p : providers_) {
    if (p.callback == tpl_list_provider) {
      store = static_cast<tpl_list_store*>(p.user);
      return true;
    }
  }
  store = nullptr;
  return false;
}

namespace {

void write_u(MemQ& out, uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%u", static_cast<uint32_t>(v));
  out.append_str(b);
}

int64_t num(const std::string& s) { return std::strtoll(s.c_str(), nullptr, 10); }

// Renders the part once per object from the position on (at most `max`; negative: no limit).
void foreach_items(tpl_object_list& list, const std::string& name, int64_t max, tpl_context& ctx, MemQ& out,
                   int32_t depth) {
  if (list.busy()) return;
  tpl_part_ref part = tpl_find_part(name.c_str());
  if (!part) return;
  list.set_busy(true);
  for (int64_t done = 0; (max < 0 || done < max) && list.position >= 1 && list.position <= list.count(); ++done) {
    list.band_parity = list.band_at(list.position - 1);
    tpl_render_part(*part.get(), ctx, out, depth + 1);
    ++list.position;
  }
  list.set_busy(false);
}

void set_page(tpl_object_list& list, int64_t page) {
  const int64_t pages = list.page_count();
  if (page > pages) page = pages;
  if (page < 1) page = pages ? 1 : 0;
  list.page = static_cast<uint32_t>(page);
  const uint64_t size = list.page_size < 1 ? 6000 : list.page_size;
  list.position = page >= 1 ? static_cast<uint32_t>(size * static_cast<uint64_t>(page - 1) + 1) : 1;
}

uint32_t clamp_page(uint32_t page, const tpl_object_list& list) {
  const uint32_t pages = list.page_count();
  if (page > pages) page = pages;
  if (page < 1 && pages) page = 1;
  return page;
}

bool read_property(config_obj* record, const char* name, const kx6_user_obj* reader, MemQ& out) {
  std::string withheld;
  if (reader && kx6_user_obj::setting_withheld(record, name, reader, withheld)) {
    out.append(withheld);
    return true;
  }
  std::string dotted = std::string(".") + name;
  return record->write_property(dotted.c_str(), out) || record->base_write_property(name, out);
}

enum op {
  o_push, o_pop, o_load, o_load_fromvs, o_load_parents, o_load_crumbs, o_add, o_del, o_and, o_sub, o_or,
  o_filter_eq, o_filter_neq, o_matches, o_find, o_length, o_sort, o_truncate, o_groupby, o_foreach_items,
  o_foreach_page, o_posadvance, o_set_page, o_set_pagebyid, o_set_pos, o_set_pagesize, o_pos, o_page,
  o_pagepos, o_pagesize, o_pagemax, o_final, o_odd, o_tag, o_downscale, o_end
};
constexpr const char* op_names[] = {
    "push", "pop", "load", "load_fromvs", "load_parents", "load_crumbs", "add", "del", "and", "sub", "or",
    "filter_eq", "filter_neq", "matches", "find", "length", "sort", "truncate", "groupby", "foreach_items",
    "foreach_page", "posadvance", "set_page", "set_pagebyid", "set_pos", "set_pagesize", "pos", "page",
    "pagepos", "pagesize", "pagemax", "final", "odd", "tag", "downscale"};
static_assert(std::size(op_names) == o_end);

}  // namespace

bool tpl_list_provider(char* expression, void* user, MemQ& out, tpl_context& ctx, int32_t depth) {
  auto* store = static_cast<tpl_list_store*>(user);
  if (!store || depth > tpl_max_depth) return false;
  char* e = expression;
  while (*e == ' ' || *e == '\t') ++e;
  if (strncasecmp(e, ".sel.", 5) != 0) return false;
  char* name = e + 5;
  char* paren = std::strchr(name, '(');
  if (!paren) {
    tpl_object_list* list = store->current_list();
    if (strncasecmp(name, "prev.", 5) == 0) {
      name += 5;
      list = nullptr;
      for (int i = static_cast<int>(store->list_count()) - 2; i >= 0 && !list; --i) {
        tpl_object_list* l = store->list_at(i);
        if (l->current()) list = l;
      }
    }
    config_obj* record = list ? list->current() : nullptr;
    if (!record) return true;
    return read_property(record, name, tpl_withheld_from(ctx), out);
  }
  size_t n = static_cast<size_t>(paren - name);
  while (n && (name[n - 1] == ' ' || name[n - 1] == '\t')) --n;
  int which = -1;
  for (int i = 0; i < o_end; ++i)
    if (std::strlen(op_names[i]) == n && strncasecmp(op_names[i], name, n) == 0) which = i;
  if (which < 0) return false;

  char* args[tpl_max_args];
  const int argc = tpl_parse_args(paren, args);
  std::string a[tpl_max_args];
  for (int i = 0; i < argc; ++i) a[i] = tpl_eval_arg(ctx, args[i], depth + 1, nullptr, 256);
  // A list argument: absent -1; empty 0 (or the default where `keep_default_when_empty`).
  auto list_arg = [&](int i, bool keep_default_when_empty = false) -> tpl_object_list* {
    if (i >= argc || (keep_default_when_empty && a[i].empty())) return store->list_at(-1);
    return store->list_at(static_cast<int>(num(a[i])));
  };
  tpl_object_list* cur = store->current_list();
  switch (which) {
    case o_push: store->push_list(); break;
    case o_pop: store->pop_list(); break;
    case o_load:
      if (argc == 1) cur->load_kind(a[0].c_str());
      else if (argc == 3) cur->load_members(a[0].c_str(), num(a[0 + 1]), a[2].c_str());
      break;
    case o_load_fromvs:
      if (argc >= 2) {
        MemQ id_text;
        ctx.eval_text(".vs.id", id_text, depth + 1);
        int64_t session = 0;
        if (config_read_decimal_id(id_text.to_string().c_str(), session))
          cur->load_from_session(a[0].c_str(), session, a[1].c_str());
      }
      break;
    case o_load_parents:
      if (argc >= 1) store->load_parents(num(a[0]));
      break;
    case o_load_crumbs:
      if (argc >= 3) store->load_crumbs(num(a[0]), num(a[1]), num(a[2]));
      break;
    case o_add:
      if (argc >= 2)
        if (tpl_object_list* l = list_arg(2)) l->add_by_id(a[0].c_str(), num(a[1]));
      break;
    case o_del:
      if (argc >= 1)
        if (tpl_object_list* l = list_arg(1)) l->remove_id(num(a[0]));
      break;
    case o_and:
    case o_sub:
    case o_or: {
      if (argc < 2) break;
      tpl_object_list *x = list_arg(0), *y = list_arg(1);
      if (!x || !y) break;
      if (which == o_and) x->keep_only(*y);
      else if (which == o_sub) x->subtract(*y);
      else x->unite(*y);
      break;
    }
    case o_filter_eq:
    case o_filter_neq:
      if (argc >= 2)
        if (tpl_object_list* l = list_arg(2)) l->filter(a[0].c_str(), a[1].c_str(), which == o_filter_eq);
      break;
    case o_matches: {
      tpl_object_list* l = argc >= 2 ? list_arg(2) : nullptr;
      uint32_t count = 0;
      if (l) {
        regex_ptr program(regex_compile(a[1].c_str(), 17920));
        for (size_t i = 0; i < l->count(); ++i) count += l->at(i)->property_matches(a[0].c_str(), program.get());
      }
      write_u(out, count);
      break;
    }
    case o_find: {
      tpl_object_list* l = argc >= 1 ? list_arg(1) : nullptr;
      out.append_str(l && l->contains(num(a[0])) ? "true" : "false");
      break;
    }
    case o_length: {
      tpl_object_list* l = list_arg(0);
      write_u(out, l ? l->count() : 0);
      break;
    }
    case o_sort:
      if (argc >= 1) cur->sort(a[0].c_str(), nullptr, tpl_withheld_from(ctx));
      break;
    case o_truncate:
      if (tpl_object_list* l = list_arg(1, true)) {
        const int64_t keep = argc >= 1 ? num(a[0]) : 0;
        l->truncate(keep < 0 ? 0 : static_cast<size_t>(keep));
      }
      break;
    case o_groupby: cur->group_bands(argc >= 1 ? static_cast<int>(num(a[0])) : 0); break;
    case o_foreach_items:
      if (argc >= 1) foreach_items(*cur, a[0], argc >= 2 ? num(a[1]) : -1, ctx, out, depth);
      break;
    case o_foreach_page: {
      if (argc < 1) break;
      tpl_part_ref part = tpl_find_part(a[0].c_str());
      if (!part) break;
      const int64_t max = argc >= 2 ? num(a[1]) : -1;
      // The list is not busy while its pages render: a part that pops it ends the iteration.
      for (int64_t done = 0; (max < 0 || done < max) && cur->page_cursor <= cur->page_count(); ++done) {
        tpl_render_part(*part.get(), ctx, out, depth + 1);
        if (!store->holds(cur)) break;
        ++cur->page_cursor;
      }
      break;
    }
    case o_posadvance: {
      int64_t step = argc >= 1 ? num(a[0]) : 1;
      cur->position += static_cast<uint32_t>(step < 1 ? 1 : step);
      break;
    }
    case o_set_page:
      if (!cur->busy()) set_page(*cur, argc >= 1 ? num(a[0]) : 0);
      break;
    case o_set_pagebyid:
      if (!cur->busy()) {
        long i = argc >= 1 ? cur->index_of(num(a[0])) : -1;
        const uint64_t size = cur->page_size < 1 ? 6000 : cur->page_size;
        set_page(*cur, i < 0 ? 1 : static_cast<int64_t>(static_cast<uint64_t>(i) / size + 1));
      }
      break;
    case o_set_pos:
      if (!cur->busy()) {
        int64_t p = argc >= 1 ? num(a[0]) : 1;
        cur->position = static_cast<uint32_t>(p < 1 ? 1 : p);
      }
      break;
    case o_set_pagesize: {
      uint32_t size = static_cast<uint32_t>(argc >= 1 ? num(a[0]) : 0);
      cur->page_size = size == 0 ? 25 : size;
      break;
    }
    case o_pos: write_u(out, cur->position); break;
    case o_page: cur->page = clamp_page(cur->page, *cur); write_u(out, cur->page); break;
    case o_pagepos: cur->page_cursor = clamp_page(cur->page_cursor, *cur); write_u(out, cur->page_cursor); break;
    case o_pagesize: write_u(out, cur->page_size); break;
    case o_pagemax: write_u(out, cur->page_count()); break;
    case o_final: out.append_str(cur->position == cur->count() ? "true" : "false"); break;
    case o_odd: {
      tpl_object_list* l = list_arg(0, true);
      out.append_str(!l || l->band_parity ? "e" : "o");
      break;
    }
    case o_tag:
      if (argc >= 1)
        if (config_obj* r = cur->current()) r->write_tag_value(a[0].c_str(), &out);
      break;
    case o_downscale: store->downscale(); break;
    default: return false;
  }
  return true;
}
