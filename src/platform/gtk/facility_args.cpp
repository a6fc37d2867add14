/*
 * Reads typed arguments out of a facility call and hands a facility's outcome back to the caller.
 * The required readers fetch the argument, check its JSON type and convert it; the first step that
 * fails ends the read with a refusal text. That text travels as an error until answer_outcome
 * turns it into a rejection.
 */
#include "platform/gtk/facility_args.h"

#include <cmath>

#include "platform/shell/shell_texts.h"

namespace scrivlane::platform::gtk {

namespace {

using nlohmann::json;

// The argument `key`, or the refusal for an absent one.
base::Result<const json*> required(const Invocation& call, std::string_view facility, std::string_view key) {
  // A null that is present passes here and is refused by the reader's own type check, so it is
  // reported as the wrong type and not as a missing key.
  const json* v = call.arg(key);
  if (!v) return base::fail(invalid_args_text(key, facility, missing_required_key_text(facility, key)));
  return v;
}

base::Result<double> finite_number(const Invocation& call, std::string_view facility, std::string_view key) {
  auto v = required(call, facility, key);
  if (!v) return std::unexpected(v.error());
  // Integers count as numbers, so 3 comes out as 3.0. The type test stands first because
  // get<double>() throws on a string or an object.
  if (!(*v)->is_number() || !std::isfinite((*v)->get<double>()))
    return base::fail(invalid_args_text(key, facility, "a finite number"));
  return (*v)->get<double>();
}

}  // namespace

void answer_outcome(const Responder& responder, const Step<json>& outcome) {
  Responder answer = responder;
  if (outcome) {
    answer.resolve(*outcome);
  } else {
    answer.reject_message(outcome.error().text);
  }
}

void answer_outcome(const Responder& responder, const base::Result<json>& outcome) {
  Responder answer = responder;
  if (outcome) {
    answer.resolve(*outcome);
  } else {
    answer.reject_message(outcome.error().text());
  }
}

base::Result<std::string> read_string_arg(const Invocation& call, std::string_view facility, std::string_view key) {
  auto v = required(call, facility, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string()) return base::fail(invalid_args_text(key, facility, "a string"));
  return (*v)->get<std::string>();
}

base::Result<bool> read_bool_arg(const Invocation& call, std::string_view facility, std::string_view key) {
  auto v = required(call, facility, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_boolean()) return base::fail(invalid_args_text(key, facility, "a boolean"));
  return (*v)->get<bool>();
}

base::Result<std::optional<std::string>> read_optional_string_arg(const Invocation& call, std::string_view facility,
                                                                  std::string_view key) {
  const json* v = call.arg(key);
  // Absence and null both succeed with nullopt, so a caller tests the result first and the
  // optional second; a number such as 5 fails.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return base::fail(invalid_args_text(key, facility, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

base::Result<FacilityPoint> read_point_args(const Invocation& call, std::string_view facility) {
  // x is settled before y, so a call lacking both is refused for x.
  auto x = finite_number(call, facility, "x");
  if (!x) return std::unexpected(x.error());
  auto y = finite_number(call, facility, "y");
  if (!y) return std::unexpected(y.error());
  return FacilityPoint{*x, *y};
}

base::Result<double> read_positive_number_arg(const Invocation& call, std::string_view facility, std::string_view key) {
  auto v = required(call, facility, key);
  if (!v) return std::unexpected(v.error());
  // The finite test is needed beside the comparison because NaN <= 0 is false; 0 and -1 are
  // refused, 0.5 is accepted.
  if (!(*v)->is_number() || !std::isfinite((*v)->get<double>()) || (*v)->get<double>() <= 0)
    return base::fail(invalid_args_text(key, facility, "a finite number greater than zero"));
  return (*v)->get<double>();
}

}  // namespace scrivlane::platform::gtk
