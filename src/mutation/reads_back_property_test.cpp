// Seeded random sessions through the real command table: verbs, the three captures (body, title
// and inbox text, typed with "#", setext and indented headings, open and closed fences and
// comments), undo, redo and saves. After every command the text a save writes is opened again,
// and after every save the file on disk: what the load reads back is the model the command
// answered, and a command that was refused changed nothing.
#include <array>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "mutation/testing/mutation_world.h"
#include "store/doc_state.h"

namespace scrivlane::mutation {
namespace {

using testing::CapturedAnswer;
using testing::json;
using testing::MutationWorld;

constexpr size_t kSeeds = 24;
constexpr size_t kSteps = 40;

// A ULID-shaped id from a small number.
std::string id_of(size_t n) {
  static constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  return fmt::format("01HZZZZZZZZZZZZZZZZZZZZZ{}{}", kDigits[(n / 32) % 32], kDigits[n % 32]);
}

// Lines a writer may type: plain text, headings the load reads (column-0, setext, indented),
// blocks left open or closed, and lines that look like headings but are none.
const char* const kPieces[] = {
    "Plain line.\n",
    "\n",
    "## Typed heading\n",
    "### Deeper typed\n",
    "She left.\n---\n",
    "Title line\n===\n",
    "  ## Indented two\n",
    " # Indented one\n",
    "    ## Four blanks: code\n",
    "```\nfenced\n```\n",
    "```\nopen fence\n",
    "<!--\nopen comment\n",
    "<!-- closed -->\n",
    "- item\n---\n",
    "#nospace\n",
    "####### seven\n",
    "Text without end",
};

std::string typed_text(std::mt19937& rng) {
  std::string out;
  const size_t n = 1 + rng() % 4;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 3 == 0) out += "\n";
    out += kPieces[rng() % std::size(kPieces)];
  }
  return out;
}

// A book under its title node: sections of levels 2 to 4, bodies of plain text, sometimes an inbox.
std::string generated_document(std::mt19937& rng) {
  std::string text = fmt::format("# Book <!-- rv:{} -->\nIntro.\n", id_of(0));
  const size_t sections = 2 + rng() % 6;
  int level = 2;
  for (size_t k = 1; k <= sections; ++k) {
    level = std::clamp(level + static_cast<int>(rng() % 3) - 1, 2, 4);
    text += fmt::format("{} Section {} <!-- rv:{} -->\n", std::string(static_cast<size_t>(level), '#'), k, id_of(k));
    if (rng() % 4 != 0) text += fmt::format("Body {}.\n", k);
  }
  if (rng() % 2 == 0) text += fmt::format("## 收集箱 <!-- rv:{} aside role=inbox -->\n", id_of(99));
  return text;
}

class Session {
 public:
  explicit Session(uint32_t seed) : rng_(seed), w_(generated_document(rng_)) {}

  // Per command kind (the first word of its description), how many were answered and refused.
  std::map<std::string, std::array<size_t, 2>> answered;

  void run(size_t steps) {
    save("the first load");
    for (size_t step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
      const store::OpenDocument before = w_.doc();
      std::string what;
      CapturedAnswer answer = one_command(before.model, what);
      const bool refused = !answer.ok || (answer.value.is_object() && answer.value.contains("status") &&
                                          answer.value["status"] == "failed");
      SCOPED_TRACE(fmt::format("step {}: {} answered {}", step, what, answer.value.dump()));
      ++answered[what.substr(0, what.find(' '))][refused ? 1 : 0];
      if (refused) {
        const store::OpenDocument after = w_.doc();
        ASSERT_EQ(testing::model_difference(after.model, before.model), "") << "a refused command changed the model";
      }
      check(what);
      if (rng_() % 6 == 0) save(what);
    }
    save("the last step");
  }

 private:
  static std::string last_in_text(const document::Document& model) {
    std::string id(document::kRootId);
    for (const document::Node* n = model.node(id); n != nullptr && !n->children.empty(); n = model.node(id)) {
      id = document::order_aside_children(model, n->children).back();
    }
    return id;
  }

  // One random command on `model` (the open model before it); `what` names it.
  CapturedAnswer one_command(const document::Document& model, std::string& what) {
    const std::vector<std::string> ids = model.subtree_ids(document::kRootId);
    auto any_section = [&] { return ids.size() > 1 ? ids[1 + rng_() % (ids.size() - 1)] : ids[0]; };
    switch (rng_() % 10) {
      case 0:
      case 1:
      case 2: {
        static const char* const kVerbs[] = {"add",     "child",     "merge",       "promote",    "demote", "move",
                                             "move_up", "move_down", "move_before", "move_after", "wrap",   "aside",
                                             "rename",  "rel",       "epi",         "status",     "delete"};
        const std::string kind = kVerbs[rng_() % std::size(kVerbs)];
        json verb = {{"kind", kind}, {"node", any_section()}};
        if (kind == "add" || kind == "child" || kind == "wrap" || kind == "rename") {
          verb["title"] = fmt::format("Made {}", rng_() % 100);
        }
        if (kind == "move") verb["parent"] = ids[rng_() % ids.size()];
        if (kind == "move_before" || kind == "move_after") verb["target"] = any_section();
        what = "verb " + verb.dump();
        return w_.verb(std::move(verb));
      }
      case 3:
      case 4:
      case 5: {
        // The last section of the text may be left open: nothing follows it until a step moves
        // another section after it or puts the structure back.
        const std::string node = rng_() % 8 == 0   ? std::string(document::kRootId)
                                 : rng_() % 3 == 0 ? last_in_text(model)
                                                   : any_section();
        std::string body = typed_text(rng_);
        what = fmt::format("capture of {} as {}", node, json(body).dump());
        return w_.capture_body(node, std::move(body));
      }
      case 6: {
        const std::string node = any_section();
        static const char* const kTitles[] = {"Renamed", "收集箱", "Ends with #", "  spaced  ", "x ##"};
        std::string title = kTitles[rng_() % std::size(kTitles)];
        what = fmt::format("title capture of {} as {}", node, json(title).dump());
        return w_.call("v2_document_mutation_capture_title", {{"session", w_.world.session()},
                                                              {"node", node},
                                                              {"title", std::move(title)},
                                                              {"revision", ++title_revisions_[node]}});
      }
      case 7: {
        std::string text = "Note " + std::to_string(rng_() % 100) + "\n" + typed_text(rng_);
        what = "inbox capture of " + json(text).dump();
        return w_.call("v2_document_mutation_capture_text",
                       {{"session", w_.world.session()}, {"text", std::move(text)}, {"kind", "note"}});
      }
      case 8:
        what = "undo";
        return w_.undo();
      default:
        what = "redo";
        return w_.redo();
    }
  }

  // Opens the text a save writes again, and after a save step (or at the end) the file on disk:
  // the load reads back the open model.
  void check(const std::string& after, bool saved = false) {
    const store::OpenDocument open = w_.doc();
    ASSERT_EQ(open.model.validate(), std::nullopt);
    const std::string text = document::render_document_text(open.model);
    if (saved) {
      const std::string file = testing::read_file(w_.world.source());
      ASSERT_EQ(file, text) << "the save after " << after << " wrote another text";
    }
    auto loaded = store::load_document_model(w_.world.source(), w_.world.source(), text);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(testing::model_difference(loaded->doc.model, open.model), "")
        << "after " << after << ", the " << (saved ? "file" : "text") << " reads back otherwise:\n"
        << text;
  }

  void save(const std::string& after) {
    CapturedAnswer saved =
        w_.call("v2_document_mutation_save_source",
                {{"session", w_.world.session()}, {"force", false}, {"conflictResolution", nullptr}});
    ASSERT_TRUE(saved.ok) << "save after " << after << ": " << saved.value.dump();
    check(after, true);
  }

  std::mt19937 rng_;
  MutationWorld w_;
  std::map<std::string, uint64_t> title_revisions_;
};

TEST(ReadsBackProperty, EveryAnsweredModelIsWhatTheFileReadsBack) {
  std::map<std::string, std::array<size_t, 2>> answered;
  for (uint32_t seed = 1; seed <= kSeeds; ++seed) {
    SCOPED_TRACE(fmt::format("seed {}", seed));
    Session session(seed);
    session.run(kSteps);
    if (::testing::Test::HasFatalFailure()) return;
    for (const auto& [kind, counts] : session.answered) {
      answered[kind][0] += counts[0];
      answered[kind][1] += counts[1];
    }
  }
  // Every kind of command was answered with a model many times, and a few were refused.
  for (const char* kind : {"verb", "capture", "title", "inbox", "undo", "redo"}) {
    EXPECT_GE(answered[kind][0], 5u) << kind << " answered " << answered[kind][0] << ", refused " << answered[kind][1];
  }
  EXPECT_GE(answered["undo"][1] + answered["verb"][1], 1u);
}

// The two sessions that answered a model the file did not read back as: a setext heading typed
// into a section, and an undo that put a body typed open before the section after it.
TEST(ReadsBackProperty, NamedFixtures) {
  {
    MutationWorld w(
        "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
        "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst.\n"
        "### Deep <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\nDeep body.\n");
    CapturedAnswer typed = w.capture_body(testing::sid('B'), "She left.\n---\nMorning came.\n");
    ASSERT_TRUE(typed.ok);
    ASSERT_EQ(typed.value["result"]["newIds"].size(), 1u) << typed.value.dump();
    const std::string fresh = typed.value["result"]["newIds"][0];
    const store::OpenDocument doc = w.doc();
    EXPECT_EQ(doc.model.node(testing::sid('B'))->body.view(), "");
    EXPECT_EQ(doc.model.node(testing::sid('C'))->parent, fresh);
    EXPECT_EQ(testing::model_difference(testing::reloaded(doc.model, doc.root_title), doc.model), "");
  }
  {
    MutationWorld w(
        "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
        "## A <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\nFirst.\n"
        "## B <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\nSecond.\n");
    ASSERT_TRUE(w.verb({{"kind", "move_up"}, {"node", testing::sid('C')}}).ok);
    ASSERT_EQ(w.capture_body(testing::sid('B'), "```\nopen\n").value["status"], "modeled");
    CapturedAnswer undone = w.undo();
    EXPECT_EQ(undone.value, (json{{"code", "verb-invariant"},
                                  {"detail", "「A」 ends inside an open code block: undo would hide 「B」"}}));
    CapturedAnswer status = w.verb({{"kind", "status"}, {"node", testing::sid('C')}});
    EXPECT_TRUE(status.ok) << status.value.dump();
    const store::OpenDocument doc = w.doc();
    EXPECT_EQ(testing::model_difference(testing::reloaded(doc.model, doc.root_title), doc.model), "");
  }
}

}  // namespace
}  // namespace scrivlane::mutation
