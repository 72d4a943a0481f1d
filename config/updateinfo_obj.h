// The update tracker (`kx6_updateinfo_obj`, type 3899985, "update tracker"): the singleton record of
// the product builds and tips the update feed announced, stored as updatesettings.x.
//
// Tree: "branch" (always "1"), "lastbuild" (the running build, "110" once normalised), "lastscan"
// (time of the last build merge), "builds" of "build" elements ("id" a four-part version such as
// "11.2.0.1", "n" its third part, "status" "active" for builds not newer than the running one,
// "features" whose entries carry "ready"/"active"/"na"), and "tips" of "tip" elements keyed by "utc".
//
// The administration pages hand the feed's trees (each holding a "builds" or "tips" element) to the
// merges; the store normalises the record once after loading it. Each reports through `changed`
// whether the record changed, and callers save it when it did. Callers hold the configuration write
// lock.
#pragma once

#include <cstdint>
#include <string>

#include "config/config_obj.h"

constexpr uint32_t KX6_UPDATEINFO_TYPEID = 3899985;

class kx6_updateinfo_obj final : public config_obj {
 public:
  // The running program's version: product major 11, build 110.
  static constexpr uint32_t running_major = 11;
  static constexpr uint32_t running_build = 110;

  explicit kx6_updateinfo_obj(int64_t id) : config_obj(id, KX6_UPDATEINFO_TYPEID) {}

  // Merges the feed's valid builds (replacing stored ones of the same id), stamps "lastscan" with
  // `now`, normalises, and sorts the builds by "n", highest first, when anything changed.
  void merge_builds(const xml_obj* feed, bool& changed, uint32_t now);
  void merge_builds(const xml_obj* feed, bool& changed);
  // Merges the feed's tips that have an all-digit "utc" (replacing stored ones of the same "utc"),
  // sorted by "utc", highest first, when anything changed.
  void merge_tips(const xml_obj* feed, bool& changed);
  // Applies the version rules to the stored builds (see the .cpp).
  void normalize(bool& changed);

  // Id of the announced build with the highest build number that normalize found; "11.2.0.1" when
  // there is none.
  std::string latest_build = "11.2.0.1";
  // The largest "utc" of the record's tips; 0 when none.
  uint32_t newest_tip_time = 0;
};
