// The web sources of a discussion: the links found in an engine's answers, merged into the
// record's list, and the turns appended to its transcript.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "discussions/record/discussion_file.h"

namespace scrivlane::engines {

// The longest bare link kept (after its trailing punctuation is trimmed); a longer candidate is
// no address anyone wrote and is dropped.
inline constexpr size_t kBareLinkLimit = 4096;

// The sources of one answer text, in three passes (positions are bytes of the UTF-8 text):
// 1. Markdown links "[text](target)" whose trimmed target starts with "http://" or "https://",
//    titled by the trimmed link text (none when empty); repeats are kept.
// 2. Bare links: every "http://", then every "https://", each in text order, running to the first
//    stop character (White_Space, < > " ' ) ] }, U+FF0C U+3002 U+FF1B U+3001 U+300D U+300B)
//    or the end, with trailing , . : ; removed, kept when 9 to kBareLinkLimit bytes long.
// 3. Each kept bare link is appended, untitled, unless its url is already in the list.
// Linear in the length of the text (plus the bytes of the links it returns).
std::vector<discussions::record::SourceRef> extract_source_urls(std::string_view text);

// Merges `sources` into the record's list, in order: a url already listed gives its title to a
// listed source that has none (and changes nothing else); a new url is appended. The list is
// never reordered or shortened. The caller holds the discussion lock.
void merge_sources(discussions::record::DiscussionFile& record,
                   const std::vector<discussions::record::SourceRef>& sources);

// Appends `turn` at the end of the transcript.
void push_turn(discussions::record::DiscussionFile& record, discussions::record::Turn turn);

}  // namespace scrivlane::engines
