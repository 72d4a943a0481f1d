// The listings and record views of the SOAP configuration service, copied under the store's read
// lock. An id listing is the records' ids in collection order (empty for an unknown record); an
// item listing one "cfgItem" (id, name when the record has one, type, typedesc) per record, null
// for an unknown record. A record view is the record's saved form without its member lists, and
// without its secrets (config/secret_names.h) for a caller who may not change the record.
#pragma once

#include <cstdint>
#include <vector>

#include "base/xml.h"

enum class soap_listing {
  containers, monitors, profiles, maints, reports,          // every record of the registry
  children, depends,                                        // of a container
  profile_members, profile_behalfof, maint_members,         // of a profile, of a window
  report_monitors, report_groups,                           // of a report
};

std::vector<int64_t> soap_list_ids(soap_listing which, int64_t record_id = 0);
class kx6_user_obj;

// For the root group the children and dependency item listings give every monitor. Names as the
// caller reads them (kx6_user_obj::name_shown_to); without a caller the names.
xml_ptr soap_list_items(soap_listing which, int64_t record_id = 0, const kx6_user_obj* caller = nullptr);

enum class soap_view { container, monitor, alert, profile, maint, report };
// Null for an unknown id; the alert view is the record under one element "alert".
xml_ptr soap_view_record(soap_view which, int64_t id, const kx6_user_obj* caller);
