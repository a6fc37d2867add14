// Conflict observations: telling this process's own writes of a file from changes made by
// anything else, by content.
//
// One process-wide registry maps a path key (the path as text, invalid UTF-8 replaced by U+FFFD,
// compared byte for byte) to what this process knows of that file: the content it last wrote or
// read there (the witness), that of a write it has in flight (hashed only when an answer names
// its digest), and the last foreign version it observed there. Entries are created on first use
// and never removed. The registry mutex is held only to copy, find, insert or update an entry
// (and, once a file read shows a foreign version, to compare it with an unhashed version kept in
// memory): never while a file is read and never while another lock is taken (callers may hold
// DocState while calling in).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/sha256.h"

namespace scrivlane::files {

enum class ObservationKind : uint8_t { Digest = 0, Missing = 1, Unreadable = 2, None = 3 };

// A version of the file that this process did not write.
struct ExternalObservation {
  std::string id;             // "conflict-observation:" and the sequence as 16 hex digits
  std::string observed_hash;  // "sha256:…", "missing" or "unreadable"
  uint64_t sequence = 0;

  friend bool operator==(const ExternalObservation&, const ExternalObservation&) = default;
};

// The disk holds this process's own version.
struct OwnVersion {
  std::string observed_hash;
  friend bool operator==(const OwnVersion&, const OwnVersion&) = default;
};

using ObserveOutcome = std::variant<OwnVersion, ExternalObservation>;

// Marks `bytes` as this process's write in flight at `path` (before its staging file is made).
void register_own_write(std::string_view path, std::string_view bytes);
// The same for bytes the caller shares with the registry (kept without a copy). Needs: `bytes`
// is not null and is never changed afterwards.
void register_own_write(std::string_view path, std::shared_ptr<const std::string> bytes);
// Clears the write in flight (after a failed write).
void forget_own_write(std::string_view path);
// `bytes` are now the file's content as this process wrote or read it: sets the witness, clears
// the write in flight and forgets the last foreign observation.
void record_written_witness(std::string_view path, std::string_view bytes);
// record_written_witness after a successful write of the bytes registered with
// register_own_write: the write in flight becomes the witness without hashing the bytes (they
// are hashed here only when nothing is in flight; a kept version is hashed only when an answer
// names its digest).
void commit_own_write(std::string_view path, std::string_view bytes);

// Reads the file (outside the registry lock) and answers whether it holds this process's own
// version (witness or write in flight) or a foreign one. A foreign version seen again keeps its
// observation (same id); a different one gets the next sequence number. A file that is missing
// or unreadable is always foreign. Fails only with "conflict observation sequence exhausted".
base::Result<ObserveOutcome> observe_external_version(std::string_view path);

// observe_external_version for a caller that needs only the answer: none when the disk holds this
// process's own version (whose digest is not worked out), else the foreign observation, recorded
// as observe_external_version records it.
base::Result<std::optional<ExternalObservation>> find_external_version(std::string_view path);

// find_external_version in two halves, for a caller that reads the file before it knows whether
// it wants the answer (and may read it on another thread): read() reads the file and compares it
// with this process's versions, touching the registry only to copy what it holds for the path;
// answer() then records and answers exactly as find_external_version would have with that read
// (a foreign version seen in the read counts even if the file has changed since).
class ExternalVersionRead {
 public:
  static ExternalVersionRead read(std::string_view path);
  ExternalVersionRead(ExternalVersionRead&&) noexcept;
  ExternalVersionRead& operator=(ExternalVersionRead&&) noexcept;
  ~ExternalVersionRead();

  // Needs: a read not answered yet. Fails only as find_external_version fails.
  base::Result<std::optional<ExternalObservation>> answer() &&;

 private:
  struct State;
  explicit ExternalVersionRead(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The last foreign observation remembered for `path`, if any.
std::optional<ExternalObservation> last_observation(std::string_view path);

// The observedHash of the file now: "sha256:…" of its bytes, "missing" when it does not exist,
// "unreadable" on any other read failure. Consults no registry.
std::string read_disk_observation(std::string_view path);

// The observation with `sequence` and the observedHash that `kind` and `digest` describe.
ExternalObservation observation_hash_text(uint64_t sequence, ObservationKind kind, const base::Sha256Bytes& digest);

// Draws the next number of the process-wide observation sequence (the first is 1). Fails with
// "conflict observation sequence exhausted" instead of wrapping past 2^64-1.
base::Result<uint64_t> next_observation_sequence();

// Tests only: sets the sequence so that the next number drawn is `value` + 1.
void set_observation_sequence_for_testing(uint64_t value);

}  // namespace scrivlane::files
