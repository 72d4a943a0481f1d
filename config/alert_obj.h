// The alert action record: one thing the service does when a monitor changes state (send an
// e-mail, run a program, restart a service ...). The type id (1000000-1999999) names the kind.
//
// An action belongs to one alert profile (`profile_id`, stored as "parentid") and runs for the
// event kinds its three switches enable. The record factory gives it the routine of its kind; the
// alerting engine reads the routine and the switches. Like every record it is read under the
// configuration read lock and changed under the write lock; the routine runs on the alerting
// threads with a reference to the record.
#pragma once

#include <cstdint>

#include "config/config_obj.h"

// The routine of an action kind: called with the action's tree, the alert content and a result
// tree it fills ("msg" = "sent", or "errorcode" and "errortext").
using alert_action_routine = void (*)(xml_obj* action, xml_obj* content, xml_obj* result);

class kx6_alert_obj : public config_obj {
 public:
  kx6_alert_obj(int64_t id, uint32_t type_id, alert_action_routine routine)
      : config_obj(id, type_id), action(routine) {}

  // Checks "id", "typeid" (an action kind equal to the record's) and "parentid", reads the three
  // switches and the profile id and takes the tree. A refused tree is freed when adopted; the record
  // keeps its previous tree and fields.
  bool attach_tree(xml_obj* tree, bool adopt) override;
  // The base image with "parentid" set to the profile id.
  xml_ptr copy_for_save() const override;

  // Whether actions of that kind can run under a stored credential.
  static bool kind_supports_credentials(uint32_t type_id);

  int64_t profile_id = 0;  // set to 0 by the store's cross-check when the profile is gone
  bool good_enabled = false;
  bool bad_enabled = false;
  bool info_enabled = false;
  const alert_action_routine action;

 protected:
  // ".alert." and ".action." keys: "type", "credsupport", else the base lookup of the rest.
  const char* class_property(const char* key, bool for_write, std::string& scratch,
                             bool& handled) const override;
  // The action's credential.
  unsigned credential_uses() const override;
};
