// SmartGroups (type id 3899979): containers whose members are computed from their criteria rather
// than listed.
//
// config_mark_smartgroups_stale asks every SmartGroup to compute its membership again on its next
// use; edits that change the hierarchy call it after they are written. Called under the
// configuration write lock.
#pragma once

// Marks the membership of every SmartGroup in cfg_containers as stale. While SmartGroups keep no
// cached membership (they compute it on every use) there is nothing to mark.
void config_mark_smartgroups_stale();
