/*
 * Lists the modes folder as JSON, first creating it with a sample when the request asks for that
 * and it is missing. Each path found goes through examine, which accepts it as a mode, gives a
 * reason against it or drops it silently; the first two end up in separate lists of the reply. One
 * bad file therefore never fails the command: only the folder's path, its creation or the sample's
 * writing can. The command wrapper runs all this inside the settings frame.
 */
#include "settings/commands/list_modes.h"

#include <fcntl.h>

#include "base/json_writer.h"
#include "base/path.h"
#include "base/utf.h"
#include "ipc/command_wrapper.h"
#include "modes/mode_file.h"
#include "modes/modes_folder.h"
#include "platform/durable_file.h"
#include "settings/commands/settings_frame.h"

namespace scrivlane::settings::commands {

namespace {

constexpr std::string_view kEnglishSampleName = "Devil's advocate.md";
constexpr std::string_view kChineseSampleName = "反方.md";

// Lines between the dashes are the settings, and the rest is the text for the AI. It has to pass
// parse_mode_file like any file in the folder, or the fresh sample would be listed as a problem.
constexpr std::string_view kEnglishSample =
    "---\n"
    "description: Argue the other side and find the strongest objection\n"
    "web: false\n"
    "slot: research\n"
    "---\n"
    "You argue against this writer. For the claim in the current section, give\n"
    "the strongest objections you can find, each pointing at a specific sentence\n"
    "and saying why it does not hold. Do not rewrite their text or offer\n"
    "paragraphs to paste.\n"
    "\n"
    "This file is a discussion mode: its name is the mode's name, the three\n"
    "settings above are optional, and this text is what the AI is told. Copy it,\n"
    "rename it and change the text to make a new mode.\n";

// Keeps the same setting names and values as the English sample; only the description and the body
// are translated.
constexpr std::string_view kChineseSample =
    "---\n"
    "description: 站在对立面，找出这一节论点最强的反驳\n"
    "web: false\n"
    "slot: research\n"
    "---\n"
    "你是这位作者的反方。针对当前节点的论点，给出你能想到的最强反驳，\n"
    "每条都指向原文里具体的句子，并说明它为什么站不住。\n"
    "不要替作者改写，也不要给出可以直接粘贴的段落。\n"
    "\n"
    "这个文件就是一个讨论模式：文件名是模式名，上面三行设置可选，\n"
    "这段文字是给 AI 的说明。复制它，改名、改内容，就是一个新模式。\n";

// A usable file: id is the file name without its last extension, and path is text for the reply,
// perhaps with replacement characters, so it is not meant for opening the file again.
struct Entry {
  std::string id;
  std::string path;
  modes::DiscussionMode mode;
};

struct Problem {
  std::string file;
  std::string error;
};

std::unexpected<ipc::V2CommandError> write_failed(std::string detail) {
  return std::unexpected(ipc::V2CommandError::with_detail("write-failed", std::move(detail)));
}

// Creates the folder and the sample (no staging, no flush) when the folder is missing.
std::expected<void, ipc::V2CommandError> ensure_folder(const std::string& folder, std::string_view lang) {
  // An existing folder ends the work here, so a user who deletes the sample does not get it back.
  if (platform::stat_path(folder)) return {};
  if (auto made = platform::create_folders(folder); !made) return write_failed(made.error().text());
  const std::string sample = base::join_path(folder, sample_mode_name(lang));
  // The folder was missing a moment ago, but a file may have appeared since; without this check
  // O_TRUNC would empty it.
  if (platform::stat_path(sample)) return {};
  auto file = platform::open_file(sample, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) return write_failed(file.error().text());
  if (auto written = platform::write_all(*file, sample_mode_content(lang)); !written) {
    return write_failed(written.error().text());
  }
  // Closed by hand so that an error reported only at closing reaches the reply.
  if (auto closed = file->close(); !closed) return write_failed(closed.error().text());
  return {};
}

// The file at `path` as a mode, or the problem text; none when it is skipped.
std::optional<std::expected<Entry, std::string>> examine(const std::string& path, std::string_view file_name) {
  // Cuts at the last dot: "a.b.md" gives "a.b". A name without a dot gives an empty stem, which
  // the next check refuses.
  const size_t dot = file_name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? std::string_view() : file_name.substr(0, dot);
  if (stem.empty() || !base::is_valid_utf8(stem)) return std::unexpected(std::string("the file name is not UTF-8"));
  // Hidden names such as "._Notes.md" are dropped without a problem entry. This has to stand
  // before the name check, whose refusal would be listed.
  if (stem.front() == '.') return std::nullopt;
  if (!modes::is_valid_mode_name(stem)) return std::unexpected(std::string("the file name cannot name a mode"));
  auto text = platform::read_file(path);
  if (!text) return std::unexpected(text.error().text());
  // Checked before parsing, since the description and slot taken from this text go into the JSON
  // reply as they are.
  if (!base::is_valid_utf8(*text)) return std::unexpected(std::string("the file is not UTF-8 text"));
  auto mode = modes::parse_mode_file(*text);
  if (!mode) return std::unexpected(mode.error().text());
  return Entry{std::string(stem), base::utf8_lossy(path), std::move(*mode)};
}

// Both lists are written even when empty, so the page finds the same members in each reply.
std::string write_reply(const std::string& folder, const std::vector<Entry>& entries,
                        const std::vector<Problem>& problems) {
  base::JsonWriter w;
  w.begin_object().key("folder").string(base::utf8_lossy(folder)).key("modes").begin_array();
  for (const Entry& e : entries) {
    w.begin_object()
        .key("id")
        .string(e.id)
        .key("path")
        .string(e.path)
        .key("description")
        .string(e.mode.description)
        .key("web")
        .boolean(e.mode.web)
        .key("slot")
        .string(e.mode.slot)
        .end_object();
  }
  w.end_array().key("problems").begin_array();
  for (const Problem& p : problems)
    w.begin_object().key("file").string(p.file).key("error").string(p.error).end_object();
  w.end_array().end_object();
  return w.take();
}

}  // namespace

// Only exactly "en" selects English; "en-US" gets the Chinese sample. sample_mode_content makes
// the same test, and the two must agree or a name would come with the other language's text.
std::string_view sample_mode_name(std::string_view lang) {
  return lang == "en" ? kEnglishSampleName : kChineseSampleName;
}

std::string_view sample_mode_content(std::string_view lang) { return lang == "en" ? kEnglishSample : kChineseSample; }

std::expected<std::string, ipc::V2CommandError> list_mode_files(const modes::ListModes& payload) {
  auto folder = modes::modes_dir();
  if (!folder) return std::unexpected(ipc::V2CommandError::with_detail("read-failed", folder.error().text()));
  if (payload.ensure) {
    if (auto ensured = ensure_folder(*folder, payload.lang); !ensured)
      return std::unexpected(std::move(ensured.error()));
  }
  std::vector<Entry> entries;
  std::vector<Problem> problems;
  // A folder that cannot be listed counts as empty here, so the reply is still a success.
  std::vector<std::string> paths = modes::read_mode_dir_entries(*folder).value_or(std::vector<std::string>{});
  // Sorted before the loop, so modes and problems each keep this order in the reply.
  modes::sort_mode_entries(paths);
  for (const std::string& path : paths) {
    const std::string_view file_name = base::path_file_name(path).value_or(std::string_view());
    auto examined = examine(path, file_name);
    // Two layers: an empty optional means skip, while a filled one holds either an entry or the
    // reason against the file.
    if (!examined) continue;
    if (*examined) {
      entries.push_back(std::move(**examined));
    } else {
      problems.push_back(Problem{base::utf8_lossy(file_name), std::move(examined->error())});
    }
  }
  return write_reply(*folder, entries, problems);
}

ipc::CommandAnswer<std::string> v2_settings_list_modes(const ipc::CommandContext& context,
                                                       const ipc::V2CommandEnvelope<modes::ListModes>& envelope) {
  // The payload is captured by reference, which holds because the listing runs before this call
  // returns.
  return run_settings_frame(context, envelope.caller, [&] { return list_mode_files(envelope.payload); });
}

ipc::CommandHandler list_modes_handler() { return ipc::serve_command(modes::read_list_modes, v2_settings_list_modes); }

}  // namespace scrivlane::settings::commands
