#include "files/observation_registry.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/poison_mutex.h"
#include "base/utf.h"
#include "platform/durable_file.h"

namespace scrivlane::files {

namespace {

struct Observation {
  uint64_t sequence = 0;
  ObservationKind kind = ObservationKind::None;
  base::Sha256Bytes digest{};
};

struct ObservationEntry {
  Observation last;
  std::optional<base::Sha256Bytes> witness;
  std::optional<base::Sha256Bytes> in_flight;
};

using Registry = std::map<std::string, ObservationEntry, std::less<>>;

base::PoisonMutex<Registry>& registry() {
  static base::PoisonMutex<Registry> instance;
  return instance;
}

std::atomic<uint64_t> g_sequence{0};

std::string key_of(std::string_view path) { return base::utf8_lossy(path); }

// The file at `path` as one observation (sequence not yet drawn).
Observation read_disk(std::string_view path) {
  Observation seen;
  auto bytes = platform::read_file(path);
  if (bytes) {
    seen.kind = ObservationKind::Digest;
    seen.digest = base::sha256(*bytes);
  } else if (bytes.error().is(ENOENT)) {
    seen.kind = ObservationKind::Missing;
  } else {
    seen.kind = ObservationKind::Unreadable;
  }
  return seen;
}

bool is_own(const Observation& seen, const ObservationEntry& entry) {
  return seen.kind == ObservationKind::Digest &&
         (entry.witness == seen.digest || entry.in_flight == seen.digest);
}

}  // namespace

void register_own_write(std::string_view path, std::string_view bytes) {
  auto digest = base::sha256(bytes);
  auto guard = registry().lock();
  (*guard)[key_of(path)].in_flight = digest;
}

void forget_own_write(std::string_view path) {
  auto guard = registry().lock();
  (*guard)[key_of(path)].in_flight.reset();
}

void record_written_witness(std::string_view path, std::string_view bytes) {
  auto digest = base::sha256(bytes);
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.witness = digest;
  entry.in_flight.reset();
  entry.last = Observation{};
}

void commit_own_write(std::string_view path, std::string_view bytes) {
  {
    auto guard = registry().lock();
    ObservationEntry& entry = (*guard)[key_of(path)];
    if (entry.in_flight) {
      entry.witness = *entry.in_flight;
      entry.in_flight.reset();
      entry.last = Observation{};
      return;
    }
  }
  record_written_witness(path, bytes);
}

base::Result<uint64_t> next_observation_sequence() {
  uint64_t current = g_sequence.load();
  do {
    if (current == std::numeric_limits<uint64_t>::max()) {
      return base::fail("conflict observation sequence exhausted");
    }
  } while (!g_sequence.compare_exchange_weak(current, current + 1));
  return current + 1;
}

void set_observation_sequence_for_testing(uint64_t value) { g_sequence.store(value); }

ExternalObservation observation_hash_text(uint64_t sequence, ObservationKind kind,
                                          const base::Sha256Bytes& digest) {
  ExternalObservation out;
  out.id = fmt::format("conflict-observation:{:016x}", sequence);
  out.sequence = sequence;
  switch (kind) {
    case ObservationKind::Missing: out.observedHash = "missing"; break;
    case ObservationKind::Unreadable: out.observedHash = "unreadable"; break;
    default: out.observedHash = base::format_sha256(digest); break;
  }
  return out;
}

base::Result<ObserveOutcome> observe_external_version(std::string_view path) {
  std::string key = key_of(path);
  ObservationEntry copied;
  {
    auto guard = registry().lock();
    auto it = guard->find(key);
    if (it != guard->end()) copied = it->second;
  }
  Observation seen = read_disk(path);
  if (is_own(seen, copied)) return OwnVersion{base::format_sha256(seen.digest)};

  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key];
  // A write of this process may have registered or finished while the file was read.
  if (is_own(seen, entry)) return OwnVersion{base::format_sha256(seen.digest)};
  if (entry.last.kind == seen.kind &&
      (seen.kind != ObservationKind::Digest || entry.last.digest == seen.digest)) {
    return observation_hash_text(entry.last.sequence, entry.last.kind, entry.last.digest);
  }
  auto sequence = next_observation_sequence();
  if (!sequence) return std::unexpected(sequence.error());
  seen.sequence = *sequence;
  entry.last = seen;
  return observation_hash_text(seen.sequence, seen.kind, seen.digest);
}

std::optional<ExternalObservation> last_observation(std::string_view path) {
  auto guard = registry().lock();
  auto it = guard->find(key_of(path));
  if (it == guard->end() || it->second.last.kind == ObservationKind::None) return std::nullopt;
  const Observation& last = it->second.last;
  return observation_hash_text(last.sequence, last.kind, last.digest);
}

std::string read_disk_observation(std::string_view path) {
  Observation seen = read_disk(path);
  return observation_hash_text(0, seen.kind, seen.digest).observedHash;
}

}  // namespace scrivlane::files
