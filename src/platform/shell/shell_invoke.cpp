#include "platform/shell/shell_invoke.h"

#include "base/compact_json_lossy.h"
#include "base/json_reader.h"
#include "platform/shell/shell_texts.h"

namespace scrivlane::platform {

namespace {
// How many levels of an argument tree the invocation frees itself.
constexpr int kInPlaceTeardownDepth = 16;

// Empties every array and object of `value` from the leaves up, down to `levels` levels below it;
// a container deeper than that is left whole. Emptying a container whose children hold no
// containers costs the library's teardown nothing but the frees, where the library's own
// teardown of a whole tree first moves every value onto a stack it allocates.
void empty_containers(nlohmann::json& value, int levels) {
  if (levels == 0) return;
  if (auto* object = value.get_ptr<nlohmann::json::object_t*>()) {
    for (auto& member : *object) {
      if (member.second.is_structured()) empty_containers(member.second, levels - 1);
    }
    object->clear();
  } else if (auto* array = value.get_ptr<nlohmann::json::array_t*>()) {
    for (nlohmann::json& element : *array) {
      if (element.is_structured()) empty_containers(element, levels - 1);
    }
    array->clear();
  }
}

}  // namespace

Invocation::~Invocation() {
  if (args.is_structured()) empty_containers(args, kInPlaceTeardownDepth);
}

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Responder::answer(InvokeAnswer a) {
  if (!shared_) return;
  bool expected = false;
  if (!shared_->done.compare_exchange_strong(expected, true)) return;
  if (shared_->sink) shared_->sink(std::move(a));
}

void Responder::resolve(const nlohmann::json& value) { answer({true, base::compact_json_lossy(value)}); }

void Responder::resolve_text(std::string json_text) { answer({true, std::move(json_text)}); }

void Responder::reject(const nlohmann::json& value) { answer({false, base::compact_json_lossy(value)}); }

void Responder::reject_text(std::string json_text) { answer({false, std::move(json_text)}); }

void Responder::reject_message(std::string_view message) {
  answer({false, base::compact_json_lossy(nlohmann::json(std::string(message)))});
}

bool Responder::answered() const { return shared_ && shared_->done.load(); }

const nlohmann::json* Invocation::arg(std::string_view key) const {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> invalid_args_refusal(const Invocation& invocation) {
  const std::string reason = base::JsonTextError{base::JsonTextError::Kind::TooDeep, {}}.reason();
  const nlohmann::json& args = invocation.args;
  if (!args.is_object()) {
    if (base::json_depth(args) <= base::kJsonDepthLimit) return std::nullopt;
    return invalid_args_text("", invocation.command, reason);
  }
  // The argument object is the first level, so each argument may nest one level less.
  constexpr size_t kArgumentLimit = base::kJsonDepthLimit - 1;
  for (auto it = args.begin(); it != args.end(); ++it) {
    if (base::json_depth(it.value(), kArgumentLimit) > kArgumentLimit) {
      return invalid_args_text(it.key(), invocation.command, reason);
    }
  }
  return std::nullopt;
}

}  // namespace scrivlane::platform
