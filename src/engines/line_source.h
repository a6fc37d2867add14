// The one interface through which the turn runner reads an engine's output: a line, a read
// failure, or the end.
#pragma once

#include <string>

namespace scrivlane::engines {

struct LineItem {
  enum class Kind { Line, ReadError, End };
  Kind kind = Kind::End;
  // The line without its line end, or the read failure's text; empty at the end.
  std::string text;

  static LineItem line(std::string text) { return {Kind::Line, std::move(text)}; }
  static LineItem read_error(std::string text) { return {Kind::ReadError, std::move(text)}; }
  static LineItem end() { return {}; }
  friend bool operator==(const LineItem&, const LineItem&) = default;
};

class LineSource {
 public:
  virtual ~LineSource() = default;
  // The next item, blocking until there is one. After the end, every call gives the end again.
  virtual LineItem next() = 0;
};

}  // namespace scrivlane::engines
