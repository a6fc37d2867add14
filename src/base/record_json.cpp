/*
 * Feeds a record text to the JSON library's event parser and rebuilds the value from the events,
 * noting where each outermost member or element ends. TrackingIterator moves a cursor that Builder
 * reads to turn events into offsets; Builder also holds the first error. read_record_json refuses
 * some texts before parsing and then runs the two together. The methods of RecordJson later turn
 * the stored offsets into line and column texts.
 */
#include "base/record_json.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

namespace scrivlane::base {

namespace {

// Where the parser stands: the input iterator below stores each step in `cursor`, so the events
// of the parser know how far the text was read.
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Points at one cursor shared by the copies of the iterator, so Builder sees the progress
  // whichever copy the parser advances.
  const char** cursor = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    *cursor = ++p;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) { return a.p == b.p; }
};

// Builds the value and refuses repeats; keeps the ends of the outermost members.
class Builder {
 public:
  Builder(RecordJson& out, const RecordRepeatRule& repeats, const char* begin, const char** cursor)
      : out_(out), repeats_(repeats), begin_(begin), cursor_(cursor) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v), number_end()); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v), number_end()); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v), number_end()); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fault("syntax error"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    Frame& frame = stack_.back();
    // Earlier members are already stored when a key arrives, so the value itself serves as the
    // record of names seen. A repeat that is let through overwrites the earlier value in `place`.
    if (frame.value->contains(k)) {
      if (repeats_ && repeats_(stack_.size(), k)) return fault(fmt::format("duplicate field `{}`", k));
    }
    frame.key = std::move(k);
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
    if (!error_.empty()) return false;
    // `position` counts the bytes read, so the last one read stands at `last - 1`: in `{"a": 1} x`
    // position 10 gives offset 9, column 10. The bound keeps a count that includes the end of
    // input inside the text.
    const size_t last = std::min(position, out_.text.size());
    // An early end is told from other syntax errors by the wording of the library's message.
    const bool ended = std::string_view(ex.what()).find("unexpected end of input") != std::string_view::npos;
    if (done_) {
      error_ = "trailing characters" + out_.at(last > 0 ? last - 1 : 0);
    } else if (ended) {
      error_ = "EOF while parsing a value" + out_.at(out_.text.empty() ? 0 : out_.text.size() - 1);
    } else {
      error_ = "syntax error" + out_.at(last > 0 ? last - 1 : 0);
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into `out_.value`. An array may move its elements when it grows, but a parent grows
    // again only after the child's frame is popped.
    Json* value;
    std::string key;
  };

  size_t offset() const { return static_cast<size_t>(*cursor_ - begin_); }

  // The reader learns that a number ended by reading the byte after it (unless the text ended).
  size_t number_end() const {
    size_t end = offset();
    char last = end > 0 ? begin_[end - 1] : '0';
    bool digitish =
        (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
    return digitish ? end : end - 1;
  }

  bool fault(std::string reason) {
    if (error_.empty()) error_ = reason + out_.at(offset() > 0 ? offset() - 1 : 0);
    return false;
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      out_.value = std::move(v);
      return &out_.value;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(v));
      return &frame.value->back();
    }
    // Creates the member, or finds the existing one when a repeat was let through.
    Json& slot = (*frame.value)[frame.key];
    slot = std::move(v);
    return &slot;
  }

  // A value of the outermost container is complete: note where it ends.
  void value_done() { value_done(offset()); }
  void value_done(size_t end) {
    // One open frame means the value sits directly in the outermost container; deeper values are
    // not recorded. No frame means the whole value is complete, and a later parse error is about
    // trailing characters.
    if (stack_.size() != 1) {
      if (stack_.empty()) done_ = true;
      return;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_array()) {
      out_.element_ends.push_back(end);
    } else {
      out_.member_ends.emplace_back(frame.key, end);
    }
  }

  // Strings and literals finish on their own last byte, so the cursor already marks their end;
  // numbers need number_end instead.
  bool put(Json v) { return put(std::move(v), offset()); }
  bool put(Json v, size_t end) {
    place(std::move(v));
    value_done(end);
    return true;
  }

  bool open(Json v) {
    // Checked before the container is stored, so exactly kJsonDepthLimit levels may be open at
    // once.
    if (stack_.size() == kJsonDepthLimit) return fault(fmt::format("nested deeper than {} levels", kJsonDepthLimit));
    Json* at = place(std::move(v));
    stack_.push_back(Frame{at, {}});
    return true;
  }

  bool close() {
    // Popped first so that value_done sees the parent: closing a container at depth 2 records an
    // outermost end, and closing the outermost one sets `done_`.
    stack_.pop_back();
    value_done();
    return true;
  }

  RecordJson& out_;
  const RecordRepeatRule& repeats_;
  const char* begin_;
  const char** cursor_;
  std::vector<Frame> stack_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

namespace record_json_detail {
LastMember& last_member() {
  // One per thread, so records read at the same time on different threads do not mix up their
  // positions.
  thread_local LastMember last;
  return last;
}
}  // namespace record_json_detail

std::string RecordJson::at(size_t offset) const {
  offset = std::min(offset, text.size());
  size_t line =
      1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  size_t line_start = text.rfind('\n', offset == 0 ? std::string_view::npos : offset - 1);
  size_t column = line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return fmt::format(" at line {} column {}", line, column);
}

std::string RecordJson::at_end() const {
  size_t end = text.find_last_not_of(" \t\r\n");
  return at(end == std::string_view::npos ? 0 : end);
}

std::string RecordJson::at_member(std::string_view name, size_t index) const {
  if (value.is_array()) {
    if (index < element_ends.size()) return at(element_ends[index] > 0 ? element_ends[index] - 1 : 0);
    return at_end();
  }
  for (const auto& [key, end] : member_ends) {
    if (key == name) return at(end > 0 ? end - 1 : 0);
  }
  return at_end();
}

Result<RecordJson> read_record_json(std::string_view text, const RecordRepeatRule& repeats) {
  RecordJson out;
  // The result keeps this view for later positions, so the caller's text must outlive it.
  out.text = text;
  // The library takes a NUL between tokens for the end of input, so one is refused up front,
  // wherever it stands.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) return fail("holds a NUL byte" + out.at(nul));
  // The library's reader would skip a byte-order mark; a record file must begin with its value.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("syntax error" + out.at(0));
  const char* cursor = text.data();
  Builder builder(out, repeats, text.data(), &cursor);
  TrackingIterator first{text.data(), &cursor};
  TrackingIterator last{text.data() + text.size(), &cursor};
  // Strict parsing demands the end of the text after the value, which brings trailing characters
  // to parse_error.
  const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok) return fail(builder.error().empty() ? "syntax error" + out.at(text.size()) : builder.error());
  return out;
}

}  // namespace scrivlane::base
