#include "materials/material_ids.h"

#include <mutex>

namespace scrivlane::materials {

namespace {

std::mutex g_ids_mu;
base::IdSource g_ids;

}  // namespace

std::string new_material_id() {
  std::lock_guard lock(g_ids_mu);
  return base::fresh_id(g_ids);
}

void set_material_ids_for_testing(base::IdSource ids) {
  std::lock_guard lock(g_ids_mu);
  g_ids = std::move(ids);
}

}  // namespace scrivlane::materials
