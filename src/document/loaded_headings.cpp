/*
 * Parses every line the normaliser hands over as a possible ATX heading, so one pass yields both
 * the headings with their source ranges and the rewritten text.
 */
#include "document/loaded_headings.h"

#include <utility>

#include "document/heading_normalizer.h"

namespace scrivlane::document {

namespace {

class HeadingCollector final : public NormalizedLineSink {
 public:
  explicit HeadingCollector(std::vector<LoadedHeadingLine>& out) : out_(out) {}

  void line(const SourceLine& line, size_t, size_t source_start, size_t source_end) override {
    if (std::optional<AtxHeading> heading = parse_atx_heading(line.content)) {
      out_.push_back(LoadedHeadingLine{source_start, source_end, std::move(*heading)});
    }
  }

 private:
  std::vector<LoadedHeadingLine>& out_;
};

}  // namespace

LoadedHeadings read_loaded_headings(std::string_view text, bool front_matter) {
  LoadedHeadings out;
  HeadingCollector collector(out.lines);
  std::string written;
  // `written` is passed on only when the call returns true; otherwise the result holds none.
  if (normalize_heading_lines(text, front_matter, written, collector)) out.written = std::move(written);
  return out;
}

}  // namespace scrivlane::document
