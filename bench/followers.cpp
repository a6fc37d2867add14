// The followers of a merge beside a full sidecar folder: 500 material records and 300 discussion
// records of about 200 KB each, none anchored to the absorbed section (budget: 100 ms for both
// followers together, Release build). The records stay as they are, so every iteration does the
// same work.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "discussions/record/discussion_file.h"
#include "engines/discuss_state.h"
#include "materials/material_file.h"
#include "mutation/merge_follow.h"
#include "platform/testing/temp_dir.h"

namespace {

using scrivlane::platform::testing::TempDir;

// Builds a sidecar folder on disk once, then times both followers of a merge over it. The folder
// lives in a function's static, so the library may call the benchmark again without writing the
// 800 files anew. The absorbed id matches no record's anchor, and the benchmark fails if a
// follower still reports a moved record, since later iterations would then have different work.
struct Sidecar {
  TempDir dir;
  std::string document;
};

// Built once; removed when the process ends.
const Sidecar& sidecar() {
  static Sidecar sidecar;
  // Runs after the static above is constructed, as it needs its temporary folder; a static needs
  // no capture.
  static const Sidecar* built = [] {
    Sidecar* s = &sidecar;
    // Only the path is set; no document is written there.
    s->document = s->dir / "长夜行.md";
    const std::string materials = s->dir / "长夜行.rv/materials";
    const std::string discussions = s->dir / "长夜行.rv/discussions";
    // The folders must exist first: an ofstream does not create them, and its failure would pass
    // unnoticed here.
    std::filesystem::create_directories(materials);
    std::filesystem::create_directories(discussions);
    for (int i = 0; i < 500; ++i) {
      // Anchors go round 40 sections, so record 41 shares section 1 with record 1.
      scrivlane::materials::MaterialFile m{.id = fmt::format("01JMATERIAL{:015}", i),
                                           .anchor = fmt::format("01JSECTION{:016}", i % 40),
                                           .anchor_title = "第七章 夜行",
                                           .kind = "quote"};
      m.text = "他在雪地里走了很久，直到灯火出现。";
      m.cite = "《长夜行》";
      m.created_at = m.updated_at = "2026-12-24T15:32:48Z";
      // The temporary stream closes at the end of the statement, so the file is complete before
      // the next one.
      std::ofstream(materials + "/" + m.id + ".json") << scrivlane::materials::render_material_file(m);
    }
    const std::string paragraph =
        "雪落在城墙上，巡夜的人提着灯走过。\"你看见了吗？\"他问。\n她没有回答，只是望向远处的山。 ";
    for (int i = 0; i < 300; ++i) {
      scrivlane::discussions::record::DiscussionFile d{.id = fmt::format("01JDISCUSS{:016}", i),
                                                       .anchor = fmt::format("01JSECTION{:016}", i % 40),
                                                       .anchor_title = "第七章 夜行",
                                                       .mode = "chat",
                                                       .state = "open"};
      d.created_at = d.updated_at = "2026-12-24T15:32:48Z";
      // 100 turns of at least 2,000 bytes each (size() counts bytes, not characters) make the 200
      // KB.
      while (d.turns.size() < 100) {
        std::string text;
        while (text.size() < 2000) text += paragraph;
        // The role comes from the count before the push: turn 0 is the user's, turn 1 the
        // assistant's.
        d.turns.push_back({.role = d.turns.size() % 2 ? "assistant" : "user", .text = text, .ts = d.created_at});
      }
      d.sources.push_back({.title = "来源", .url = "https://example.org/a"});
      std::ofstream(discussions + "/" + d.id + ".json") << d.serialize();
    }
    return s;
  }();
  return *built;
}

void BM_FollowersOfAMergeNothingAnchored(benchmark::State& state) {
  // Called before the loop, so the first call's file writing is not timed.
  const Sidecar& s = sidecar();
  scrivlane::engines::DiscussState discuss;
  size_t moved = 0;
  for (auto _ : state) {
    auto materials =
        scrivlane::mutation::materials_follow_merge(s.document, "01JABSORBED0000000000000000", "01JSURVIVOR", "第八章");
    auto discussions = scrivlane::mutation::discussions_follow_merge(discuss, s.document, "01JABSORBED0000000000000000",
                                                                     "01JSURVIVOR", "第八章");
    moved += materials.size() + discussions.size();
  }
  if (moved != 0) state.SkipWithError("a record moved");
}
BENCHMARK(BM_FollowersOfAMergeNothingAnchored)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
