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

// The witness and the write in flight keep their bytes, so that a check of the disk that finds
// this process's own version compares bytes instead of hashing the file. A write in flight is
// kept unhashed: its digest is worked out only when an answer names it.
using KeptBytes = std::shared_ptr<const std::string>;

struct KeptVersion {
  KeptBytes bytes;  // null: no such version
  std::optional<base::Sha256Bytes> digest;

  explicit operator bool() const { return bytes != nullptr; }
  void reset() { *this = KeptVersion{}; }
};

struct ObservationEntry {
  Observation last;
  KeptVersion witness;
  KeptVersion in_flight;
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

// This process's version (the witness or the write in flight) when the file holds exactly its
// kept bytes: compared in pieces, neither copied whole nor hashed. None when no kept bytes match
// (the caller then reads and hashes the file).
std::optional<KeptVersion> own_by_bytes(std::string_view path, const ObservationEntry& entry) {
  for (const KeptVersion* kept : {&entry.witness, &entry.in_flight}) {
    if (!*kept) continue;
    auto equal = platform::file_equals(path, *kept->bytes);
    if (!equal) return std::nullopt;  // missing or unreadable: the full read reports it
    if (*equal) return *kept;
  }
  return std::nullopt;
}

// True when the hashed read holds `kept`: by digest when it is known, else by bytes.
bool holds(const DiskRead& read, const KeptVersion& kept) {
  if (!kept || read.seen.kind != ObservationKind::Digest) return false;
  if (kept.digest) return *kept.digest == read.seen.digest;
  return *kept.bytes == read.bytes;
}

bool is_own(const DiskRead& read, const ObservationEntry& entry) {
  return holds(read, entry.witness) || holds(read, entry.in_flight);
}

// The digest of a kept version, worked out now when it is not known yet.
base::Sha256Bytes kept_digest(const KeptVersion& kept) {
  return kept.digest ? *kept.digest : base::sha256(*kept.bytes);
}

}  // namespace

void register_own_write(std::string_view path, std::string_view bytes) { register_own_write(path, keep(bytes)); }

void register_own_write(std::string_view path, std::shared_ptr<const std::string> bytes) {
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.in_flight = KeptVersion{std::move(bytes), std::nullopt};
}

void forget_own_write(std::string_view path) {
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.in_flight.reset();
}

void record_written_witness(std::string_view path, std::string_view bytes) {
  KeptVersion kept{keep(bytes), base::sha256(bytes)};
  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  entry.witness = std::move(kept);
  entry.in_flight.reset();
  entry.last = Observation{};
}

void commit_own_write(std::string_view path, std::string_view bytes) {
  {
    auto guard = registry().lock();
    ObservationEntry& entry = (*guard)[key_of(path)];
    if (entry.in_flight) {
      entry.witness = std::move(entry.in_flight);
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

ExternalObservation observation_hash_text(uint64_t sequence, ObservationKind kind, const base::Sha256Bytes& digest) {
  ExternalObservation out;
  out.id = fmt::format("conflict-observation:{:016x}", sequence);
  out.sequence = sequence;
  switch (kind) {
    case ObservationKind::Missing:
      out.observed_hash = "missing";
      break;
    case ObservationKind::Unreadable:
      out.observed_hash = "unreadable";
      break;
    default:
      out.observed_hash = base::format_sha256(digest);
      break;
  }
  return out;
}

namespace {

// What a check read of the file: this process's version kept in memory that the file holds byte
// for byte (found without hashing), else the hashed read. `copied` is the path's entry as it was
// before the read.
struct CheckRead {
  ObservationEntry copied;
  std::optional<KeptVersion> own;
  DiskRead read;
};

// The reading half of a check: touches the registry only to copy the path's entry.
CheckRead read_for_check(std::string_view path) {
  CheckRead out;
  {
    auto guard = registry().lock();
    auto it = guard->find(key_of(path));
    if (it != guard->end()) out.copied = it->second;
  }
  out.own = own_by_bytes(path, out.copied);
  if (out.own) return out;
  out.read = read_disk_bytes(path);
  digest_of(out.read);
  return out;
}

// The answering half: records a foreign version. `own_digest` false leaves the own version's
// observedHash empty (and unhashed).
base::Result<ObserveOutcome> answer_check(std::string_view path, CheckRead checked, bool own_digest) {
  if (checked.own) {
    return OwnVersion{own_digest ? base::format_sha256(kept_digest(*checked.own)) : std::string()};
  }
  const DiskRead& read = checked.read;
  if (is_own(read, checked.copied)) return OwnVersion{base::format_sha256(read.seen.digest)};

  auto guard = registry().lock();
  ObservationEntry& entry = (*guard)[key_of(path)];
  // A write of this process may have registered or finished while the file was read.
  if (is_own(read, entry)) return OwnVersion{base::format_sha256(read.seen.digest)};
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

base::Result<ObserveOutcome> observe(std::string_view path, bool own_digest) {
  return answer_check(path, read_for_check(path), own_digest);
}

base::Result<std::optional<ExternalObservation>> only_foreign(base::Result<ObserveOutcome> seen) {
  if (!seen) return std::unexpected(std::move(seen.error()));
  if (auto* foreign = std::get_if<ExternalObservation>(&*seen)) return std::move(*foreign);
  return std::nullopt;
}

}  // namespace

base::Result<ObserveOutcome> observe_external_version(std::string_view path) { return observe(path, true); }

base::Result<std::optional<ExternalObservation>> find_external_version(std::string_view path) {
  return only_foreign(observe(path, false));
}

struct ExternalVersionRead::State {
  std::string path;
  CheckRead checked;
};

ExternalVersionRead::ExternalVersionRead(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExternalVersionRead::ExternalVersionRead(ExternalVersionRead&&) noexcept = default;
ExternalVersionRead& ExternalVersionRead::operator=(ExternalVersionRead&&) noexcept = default;
ExternalVersionRead::~ExternalVersionRead() = default;

ExternalVersionRead ExternalVersionRead::read(std::string_view path) {
  auto state = std::make_unique<State>();
  state->path = std::string(path);
  state->checked = read_for_check(path);
  return ExternalVersionRead(std::move(state));
}

base::Result<std::optional<ExternalObservation>> ExternalVersionRead::answer() && {
  std::unique_ptr<State> state = std::move(state_);
  return only_foreign(answer_check(state->path, std::move(state->checked), false));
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
  return observation_hash_text(0, read.seen.kind, read.seen.digest).observed_hash;
}

}  // namespace scrivlane::files
