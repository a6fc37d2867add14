// The command world of the material command tests: the family registered beside the client
// commands, the engines' state managed, the clock and new material ids fixed, and helpers that
// plant records and discussions beside the document.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/id_source.h"
#include "base/time.h"
#include "client/testing/command_world.h"
#include "discussions/record/discussion_file.h"
#include "engines/discuss_state.h"
#include "materials/commands/material_commands.h"
#include "materials/material_ids.h"

namespace scrivlane::materials::commands::testing {

using client::testing::CapturedAnswer;
using nlohmann::json;

// A book of two sections under its title node (ids ...0A, ...0B, ...0C).
inline constexpr std::string_view kBook =
    "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
    "Intro.\n"
    "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
    "First body.\n"
    "## Two 二 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
    "Second body.\n";
inline const std::string kNodeOne = "01HZZZZZZZZZZZZZZZZZZZZZ0B";
inline const std::string kNodeTwo = "01HZZZZZZZZZZZZZZZZZZZZZ0C";

// 2026-12-28T06:00:00Z and one second later.
inline constexpr int64_t kNowMs = 1798437600000;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct MaterialWorld {
  MaterialWorld() : world(kBook), scoped_clock(clock) {
    world.add(register_material_commands);
    world.shell.states().manage(discussions);
    set_material_ids_for_testing(base::sequential_ids(kNowMs, 1));
  }
  ~MaterialWorld() { set_material_ids_for_testing({}); }
  MaterialWorld(const MaterialWorld&) = delete;
  MaterialWorld& operator=(const MaterialWorld&) = delete;

  // `command` with `payload` from the current client of the open session (or `caller`), run as
  // the dispatcher runs it (the import as an asynchronous task, awaited).
  CapturedAnswer call(std::string_view command, const json& payload, json caller = nullptr,
                      std::string webview = "main") {
    if (caller.is_null()) caller = world.session_caller();
    return world.dispatch(command, caller, payload, std::move(webview));
  }
  uint64_t session() const { return world.session(); }

  // The answer's JSON text exactly as the command wrote it, for `payload` from the current client.
  std::string answer_text(std::string_view command, const json& payload) {
    std::string text;
    platform::Invocation inv = platform::testing::make_invocation(
        std::string(command), {{"envelope", {{"caller", world.session_caller()}, {"payload", payload}}}},
        [&text](platform::InvokeAnswer a) { text = std::move(a.json); }, "main", "main");
    world.table.find(command)->handler(std::move(inv), world.shell);
    return text;
  }

  CapturedAnswer collect(json input) {
    return call("v2_material_collect_material", {{"session", session()}, {"input", std::move(input)}});
  }
  CapturedAnswer list() { return call("v2_material_list_materials", {{"session", session()}}); }
  CapturedAnswer get(const std::string& id) {
    return call("v2_material_get_material", {{"session", session()}, {"material", id}});
  }
  CapturedAnswer update(const std::string& id, json fields, uint64_t revision = 1) {
    return call("v2_material_update_material_fields",
                {{"session", session()}, {"material", id}, {"fields", std::move(fields)}, {"revision", revision}});
  }
  CapturedAnswer reanchor(const std::string& id, const std::string& anchor) {
    return call("v2_material_reanchor_material", {{"session", session()}, {"material", id}, {"anchor", anchor}});
  }
  CapturedAnswer remove(const std::string& id) {
    return call("v2_material_delete_material", {{"session", session()}, {"material", id}});
  }

  std::filesystem::path sidecar() const { return std::filesystem::path(world.source()).parent_path() / "Book.rv"; }
  std::filesystem::path materials() const { return sidecar() / "materials"; }
  std::filesystem::path record_path(const std::string& id) const { return materials() / (id + ".json"); }
  // Plants a record file as `text` under `id`.json.
  void plant(const std::string& id, std::string_view text) const { write_text(record_path(id), text); }
  void plant_discussion(const discussions::record::DiscussionFile& file) const {
    write_text(sidecar() / "discussions" / (file.id + ".json"), file.serialize());
  }
  // The journal's lines as they stand in the file.
  std::vector<std::string> journal_lines() const {
    std::vector<std::string> out;
    std::ifstream in(sidecar() / "journal.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The names in the materials folder, sorted.
  std::vector<std::string> material_names() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(materials(), ec)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  client::testing::CommandWorld world;
  std::shared_ptr<engines::DiscussState> discussions = std::make_shared<engines::DiscussState>();
  base::ManualClock clock{kNowMs};
  base::ScopedClock scoped_clock;
};

// The ids sequential_ids(kNowMs, 1) hands out: the first and the second new material.
inline std::string first_id() { return base::sequential_ids(kNowMs, 1)(); }

}  // namespace scrivlane::materials::commands::testing
