/*
 * Makes, stores and reads back the bridge token. A new token is hex text of random bytes, drawn
 * from the system or from a source installed by a test; it is written together with the port as
 * JSON through a staged write. Reading checks the file step by step and gives none at the first
 * mismatch, so a caller cannot tell a missing file from a malformed one.
 */
#include "bridge/bridge_config_file.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/utf.h"
#include "files/staged_write.h"
#include "platform/durable_file.h"

namespace scrivlane::bridge {

namespace {

// Guards the source held by random_override(); take it for every read or exchange.
std::mutex g_random_mu;
RandomBytesSource& random_override() {
  static RandomBytesSource source;
  return source;
}

// getrandom(2) until the buffer is full, repeated when a signal interrupts it.
base::OsResult<void> system_random(std::span<uint8_t> out) {
  // getrandom may fill only part of the buffer, so each round asks for the rest.
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::os_fail(errno);
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

base::OsResult<void> random_bytes(std::span<uint8_t> out) {
  RandomBytesSource source;
  {
    // The source is copied under the lock and called after it is released, so a source may itself
    // call set_bridge_random_for_testing without deadlock.
    std::lock_guard lock(g_random_mu);
    source = random_override();
  }
  return source ? source(out) : system_random(out);
}

}  // namespace

std::string BridgeConfigFile::text() const {
  base::JsonWriter w(2);
  w.begin_object().key("port").uint(port).key("token").string(token).end_object();
  return w.take();
}

std::optional<std::string> read_bridge_token(std::string_view path) {
  auto bytes = platform::read_file(path);
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  std::optional<nlohmann::json> value = base::parse_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  auto token = value->find("token");
  if (token == value->end() || !token->is_string()) return std::nullopt;
  std::string text = token->get<std::string>();
  if (text.size() < kBridgeTokenMinBytes) return std::nullopt;
  return text;
}

base::Result<std::string> make_bridge_token() {
  std::array<uint8_t, 32> bytes{};
  if (auto filled = random_bytes(bytes); !filled) {
    return base::fail(fmt::format("cannot make the bridge token: {}", filled.error().text()));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (uint8_t b : bytes) {
    // High half first: byte 0x3f becomes "3f", and 32 bytes give the 64 characters
    // kBridgeTokenMinBytes asks for.
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0x0f]);
  }
  return token;
}

base::Result<void> write_bridge_config_file(std::string_view path, const BridgeConfigFile& file) {
  files::StagedWriteOptions options;
  // Owner read and write only, as the file holds the token in plain text.
  options.mode = 0600;
  const files::StagedWriteOutcome outcome = files::run_staged_write(path, file.text(), options);
  if (outcome.kind != files::StagedWriteOutcome::Kind::Failed) return {};
  // Dereferenced only once the kind is known to be Failed.
  const files::StagedWriteError& failure = *outcome.failure;
  return base::fail(fmt::format("cannot write {} ({}): {}", path, files::staged_write_phase_name(failure.phase),
                                failure.error.text()));
}

RandomBytesSource set_bridge_random_for_testing(RandomBytesSource source) {
  std::lock_guard lock(g_random_mu);
  return std::exchange(random_override(), std::move(source));
}

}  // namespace scrivlane::bridge
