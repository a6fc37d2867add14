#include "files/observation_registry.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <utility>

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

// The witness and the write in flight keep their bytes beside their digests, so that a check of
// the disk that finds this process's own version compares bytes instead of hashing the file.
using KeptBytes = std::shared_ptr<const std::string>;

struct ObservationEntry {
  Observation last;
  std::optional<base::Sha256Bytes> witness;
  KeptBytes witness_bytes;
  std::optional<base::Sha256Bytes> in_flight;
  KeptBytes in_flight_bytes;
};

using Registry = std::map<std::string, ObservationEntry, std::less<>>;

base::PoisonMutex<Registry>& registry() {
  static base::PoisonMutex<Registry> instance;
  return instance;
}

std::atomic<uint64_t> g_sequence{0};

std::string key_of(std::string_view path) { return base::utf8_lossy(path); }

KeptBytes keep(std::string_view bytes) { return std::make_shared<const std::string>(bytes); }

// The file at `path` as read now, and its observation (sequence not yet drawn). The digest of a
// readable file is filled in by digest_of.
struct DiskRead {
  Observation seen;
  std::string bytes;
  bool hashed = false;
};

DiskRead read_disk_bytes(std::string_view path) {
  DiskRead out;
  auto bytes = platform::read_file(path);
  if (bytes) {
    out.seen.kind = ObservationKind::Digest;
    out.bytes = std::move(*bytes);
  } else if (bytes.error().is(ENOENT)) {
    out.seen.kind = ObservationKind::Missing;
  } else {
    out.seen.kind = ObservationKind::Unreadable;
  }
  return out;
}

void digest_of(DiskRead& read) {
  if (read.seen.kind != ObservationKind::Digest || read.hashed) return;
  read.seen.digest = base::sha256(read.bytes);
  read.hashed = true;
}

// The digest of this process's version when the file holds exactly the kept bytes of the witness
// or of the write in flight: compared in pieces, neither copied whole nor hashed. None when no
// kept bytes match (the caller then reads and hashes the file).
std::optional<base::Sha256Bytes> own_by_bytes(std::string_view path, const ObservationEntry& entry) {
  for (const auto& [digest, bytes] :
       {std::pair{&entry.witness, &entry.witness_bytes}, std::pair{&entry.in_flight, &entry.in_flight_bytes}}) {
    if (!*digest || *bytes == nullptr) continue;
    auto equal = platform::file_equals(path, **bytes);
    if (!equal) return std::nullopt;  // missing or unreadable: the full read reports it
    if (*equal) return **digest;
  }
  return std::nullopt;
}

bool is_own(const Observation& seen, const ObservationEntry& entry) {
  return seen.kind == ObservationKind::Digest && (entry.witness == seen.digest || entry.in_flight == seen.digest);
}

}  // namespace

void register_own_write(std::string_view path, std::string_view bytes) {
  auto digest = base::sha256(bytes);
  KeptBytes kept = keep(bytes);
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.in_flight = digest;
  entry.in_flight_bytes = std::move(kept);
}

void forget_own_write(std::string_view path) {
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.in_flight.reset();
  entry.in_flight_bytes.reset();
}

void record_written_witness(std::string_view path, std::string_view bytes) {
  auto digest = base::sha256(bytes);
  KeptBytes kept = keep(bytes);
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.witness = digest;
  entry.witness_bytes = std::move(kept);
  entry.in_flight.reset();
  entry.in_flight_bytes.reset();
  entry.last = Observation{};
}

void commit_own_write(std::string_view path, std::string_view bytes) {
  {
    auto guard = registry().lock();
    ObservationEntry& entry = (*guard)[key_of(path)];
    if (entry.in_flight) {
      entry.witness = *entry.in_flight;
      entry.witness_bytes = std::move(entry.in_flight_bytes);
      entry.in_flight.reset();
      entry.in_flight_bytes.reset();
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

ExternalObservation observation_hash_text(uint64_t sequence, ObservationKind kind, const base::Sha256Bytes& digest) {
  ExternalObservation out;
  out.id = fmt::format("conflict-observation:{:016x}", sequence);
  out.sequence = sequence;
  switch (kind) {
    case ObservationKind::Missing:
      out.observedHash = "missing";
      break;
    case ObservationKind::Unreadable:
      out.observedHash = "unreadable";
      break;
    default:
      out.observedHash = base::format_sha256(digest);
      break;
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
  if (auto own = own_by_bytes(path, copied)) return OwnVersion{base::format_sha256(*own)};
  DiskRead read = read_disk_bytes(path);
  digest_of(read);
  if (is_own(read.seen, copied)) return OwnVersion{base::format_sha256(read.seen.digest)};

  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key];
  // A write of this process may have registered or finished while the file was read.
  if (is_own(read.seen, entry)) return OwnVersion{base::format_sha256(read.seen.digest)};
  Observation seen = read.seen;
  if (entry.last.kind == seen.kind && (seen.kind != ObservationKind::Digest || entry.last.digest == seen.digest)) {
    return observation_hash_text(entry.last.sequence, entry.last.kind, entry.last.digest);
  }
  auto sequence = next_observation_sequence();
  if (!sequence) return std::unexpected(std::move(sequence.error()));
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
  DiskRead read = read_disk_bytes(path);
  digest_of(read);
  return observation_hash_text(0, read.seen.kind, read.seen.digest).observedHash;
}

}  // namespace scrivlane::files
