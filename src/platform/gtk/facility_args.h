// Reading the arguments of a shell facility call: each reader answers the value, or the shell's
// "invalid args" text naming the argument, the facility and what was expected. A required
// argument that is absent gets the "missing required key" reason. Needs no display.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/shell/shell_invoke.h"

namespace scrivlane::platform::gtk {

// A refusal carried out of a facility body: the answer's text as it stands (unlike base::Error,
// nothing in it is read as an error code).
struct Refusal {
  std::string text;
};

template <class T>
using Step = std::expected<T, Refusal>;

inline std::unexpected<Refusal> refuse(std::string text) { return std::unexpected(Refusal{std::move(text)}); }

// Answers what a facility body came to: its value, or the text it was refused with.
void answer_outcome(const Responder& responder, const Step<nlohmann::json>& outcome);
void answer_outcome(const Responder& responder, const base::Result<nlohmann::json>& outcome);

struct FacilityPoint {
  double x = 0;
  double y = 0;
};

// The string argument `key`, required.
base::Result<std::string> read_string_arg(const Invocation& call, std::string_view facility, std::string_view key);

// The boolean argument `key`, required.
base::Result<bool> read_bool_arg(const Invocation& call, std::string_view facility, std::string_view key);

// The string argument `key` when it is given and not null; nullopt when absent or null.
base::Result<std::optional<std::string>> read_optional_string_arg(const Invocation& call, std::string_view facility,
                                                                  std::string_view key);

// The numbers `x` and `y`, both required and finite.
base::Result<FacilityPoint> read_point_args(const Invocation& call, std::string_view facility);

// The number `key`, required, finite and greater than zero.
base::Result<double> read_positive_number_arg(const Invocation& call, std::string_view facility, std::string_view key);

}  // namespace scrivlane::platform::gtk
