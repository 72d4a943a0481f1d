#include "discovery/tactics/candidate_tree.h"

xml_ptr candidate_list(const std::vector<candidate_item>& items) {
  xml_ptr list(xml_new());
  for (const candidate_item& s : items) xml_add_value(xml_add_new_child(list.get(), s.name), "tactic", s.tactic);
  return list;
}

void enumerate_with_copy(candidate_lister list, const xml_obj* params, int32_t budget, xml_obj* candidates) {
  xml_ptr copy(xml_clone(params));
  list(copy.get(), budget, candidates);
}

std::string pool_try_settings(tactic_pool& pool, xml_obj* tree, unsigned i) {
  std::string text;
  if (const tactic_access_record* c = pool.find_community(i, TACTIC_QUERY_USABLE)) {
    text = c->text;
    xml_set_value_at_path(tree, "nv/community", text.c_str());
  }
  if (const tactic_access_record* v3 = pool.find_snmpv3_credential(i, TACTIC_QUERY_USABLE)) {
    xml_set_value_at_path(tree, "nv/snmpv3cred/monitoring", v3->text.c_str());
    xml_set_value_at_path(tree, "nv/snmpver", "3");
  }
  return text;
}
