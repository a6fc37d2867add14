/*
 * Hands out material ids from one process-wide source, which a mutex guards against concurrent use
 * and replacement.
 */
#include "materials/material_ids.h"

#include <mutex>
#include <utility>

namespace scrivlane::materials {

namespace {

std::mutex g_ids_mutex;
base::IdSource g_ids;  // guarded by g_ids_mutex

}  // namespace

std::string new_material_id() {
  std::lock_guard lock(g_ids_mutex);
  // The lock stays held while the id is made.
  return base::fresh_id(g_ids);
}

base::IdSource set_material_ids_for_testing(base::IdSource ids) {
  std::lock_guard lock(g_ids_mutex);
  return std::exchange(g_ids, std::move(ids));
}

}  // namespace scrivlane::materials
