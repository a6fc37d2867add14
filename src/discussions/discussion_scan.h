// Reading every discussion record of a document: the scan behind the discussion list, the
// materials list and the records that follow merged sections.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discussions/record/discussion_file.h"

namespace scrivlane::discussions {

// Every record of the document's discussions folder, in the order the folder lists them, whose
// file name is a valid discussion id with the extension "json" (exactly), that reads whole as a
// regular file (no link at its path followed, the open never blocks, so a FIFO is passed over),
// parses, and whose id equals its file stem. Everything else is skipped; a missing folder or a
// document without one gives the empty list. No lock is taken. Never fails.
std::vector<record::DiscussionFile> load_discussion_files(std::string_view document_path);

// Which records a scan keeps, beside the rules of load_discussion_files.
struct DiscussionScanFilter {
  // Only records anchored to this section. A record whose file shows another anchor in its
  // first bytes is passed over without being read whole or parsed.
  std::optional<std::string_view> anchor;
  // Only records of these ids (file stems); other files are not opened.
  std::optional<std::span<const std::string>> ids;
};

// The scan behind both forms of load_discussion_files: hands each kept record to `keep` with its
// position in the folder listing, as soon as it is read, so that a caller holds one record at a
// time. With `workers` above 1 the files are read and parsed on up to that many threads (the
// calling one among them), each holding one record at a time, and `keep` is called on them
// concurrently, in no particular order: the positions give the listing order back. A panic of a
// worker is thrown again on the calling thread once every worker has ended.
void scan_discussion_files(std::string_view document_path, const DiscussionScanFilter& filter,
                           const std::function<void(size_t position, record::DiscussionFile&&)>& keep,
                           unsigned workers = 1);

// load_discussion_files keeping only the records `filter` names: the same records, in the same
// order, as filtering the whole scan.
std::vector<record::DiscussionFile> load_discussion_files(std::string_view document_path,
                                                          const DiscussionScanFilter& filter);

}  // namespace scrivlane::discussions
