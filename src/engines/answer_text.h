// What one turn of the API engine holds of its answer, and the bound on it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_reader.h"
#include "engines/event_stream.h"

namespace scrivlane::engines {

// The most one turn holds of its answer: its text, thinking, signatures, citations, tool input and
// started content blocks together, over all its passes.
inline constexpr size_t kAnswerSizeLimit = size_t{64} << 20;
// The failure of a turn whose answer would hold more (the reader's failures begin alike).
inline constexpr std::string_view kAnswerTooLarge = "The connection dropped: answer larger than 64 MiB";

// The text of one turn's answer, held once: every text delta is appended here, in arrival order,
// and a text block of a pass keeps only the stretch of this text its deltas wrote until the pass's
// content is taken. It also counts what the turn holds besides the text, so that a provider that
// streams without end fails the turn at kAnswerSizeLimit instead of filling the memory.
class AnswerText {
 public:
  explicit AnswerText(size_t limit = kAnswerSizeLimit) : limit_(limit) {}

  // Appends `piece` to the text; kAnswerTooLarge, with nothing appended, when the turn would then
  // hold more than the bound (`limit`, kAnswerSizeLimit but in tests).
  TurnResult<void> append(std::string_view piece);
  // Counts `bytes` more held by the turn outside the text; kAnswerTooLarge past the bound.
  TurnResult<void> hold(size_t bytes);

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  // Everything counted so far, the text included.
  size_t held() const { return held_; }
  // The text, moved out; the counts stay.
  std::string take() { return std::move(text_); }

 private:
  size_t limit_;
  std::string text_;
  size_t held_ = 0;
};

// About how many bytes `value` occupies in memory: a fixed cost per value and per member, and the
// bytes of its texts and member names. Counted without recursion.
size_t json_held_size(const base::Json& value);

}  // namespace scrivlane::engines
