#include "base/canonical_json.h"

#include <algorithm>
#include <vector>

#include "base/json_writer.h"

namespace scrivlane::base {

namespace {

template <class J>
void write_canonical(const J& value, std::string& out) {
  using nlohmann::detail::value_t;
  switch (value.type()) {
    case value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical(element, out);
      }
      out.push_back(']');
      return;
    }
    case value_t::object: {
      // nlohmann::json keeps its members in byte order already; an ordered_json keeps them in
      // insertion order. Sort views of the keys either way, which costs little on the small
      // values digested here and does not depend on the container's comparator.
      std::vector<std::pair<std::string_view, const J*>> members;
      members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
      std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        write_canonical(*member, out);
      }
      out.push_back('}');
      return;
    }
    default: {
      // Scalars are written exactly as the compact writer writes them.
      append_json(out, value);
      return;
    }
  }
}

}  // namespace

void canonical_json_fingerprint(const nlohmann::json& value, std::string& out) { write_canonical(value, out); }
void canonical_json_fingerprint(const nlohmann::ordered_json& value, std::string& out) { write_canonical(value, out); }
void canonical_json_settlement(const nlohmann::json& value, std::string& out) { write_canonical(value, out); }
void canonical_json_settlement(const nlohmann::ordered_json& value, std::string& out) { write_canonical(value, out); }

std::string canonical_json_text(const nlohmann::json& value) {
  std::string out;
  write_canonical(value, out);
  return out;
}
std::string canonical_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  write_canonical(value, out);
  return out;
}

std::string canonical_json_digest(const nlohmann::json& value) {
  return operation_fingerprint(canonical_json_text(value));
}
std::string canonical_json_digest(const nlohmann::ordered_json& value) {
  return operation_fingerprint(canonical_json_text(value));
}

std::string operation_fingerprint(std::string_view bytes) { return format_sha256(sha256(bytes)); }

Sha256Bytes sha256_finish(std::string buffer) { return sha256(buffer); }

std::string value_hash(std::string_view text) { return format_sha256(sha256(text)); }

}  // namespace scrivlane::base
