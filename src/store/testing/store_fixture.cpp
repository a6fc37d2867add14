#include "store/testing/store_fixture.h"

#include <filesystem>
#include <fstream>

#include "files/observation_registry.h"
#include "store/document_loading.h"

namespace scrivlane::store::testing {

std::string sample_document_text() {
  return "# Book <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0A -->\n"
         "Intro.\n"
         "## One <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0B -->\n"
         "First body, see [Two](rv://01HZZZZZZZZZZZZZZZZZZZZZ0C).\n"
         "## Two <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0C -->\n"
         "Second body.\n"
         "## 收集箱 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0D aside role=inbox -->\n"
         "## 坟场 <!-- rv:01HZZZZZZZZZZZZZZZZZZZZZ0E aside role=grave -->\n";
}

OpenDocument open_on_disk(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
  OpenDocument doc = *load_document(path, path, text);
  doc.model.rewritten = false;
  doc.model.roles_repaired = false;
  files::record_written_witness(path, text);
  return doc;
}

void write_foreign_in_place(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void write_foreign_by_rename(const std::string& path, std::string_view bytes) {
  std::string tmp = path + ".other-editor";
  std::ofstream(tmp, std::ios::binary) << bytes;
  std::filesystem::rename(tmp, path);
}

std::vector<std::string> staging_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp~")) out.push_back(name);
  }
  return out;
}

}  // namespace scrivlane::store::testing
