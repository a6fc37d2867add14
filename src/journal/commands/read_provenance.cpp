#include "journal/commands/read_provenance.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "client/bootstrap_client_registry.h"
#include "client/issued_document_guard.h"
#include "files/sidecar.h"
#include "ipc/document_ref.h"
#include "journal/journal_append.h"
#include "store/async_command.h"

namespace scrivlane::journal::commands {

namespace {

// UTF-16 code units of valid UTF-8: one per byte that starts a character, one more per lead byte
// of four.
// How many bytes of `mask` (bit 7 of each byte only) are set, without a population-count call.
uint64_t high_bits(uint64_t mask) { return ((mask >> 7) * 0x0101010101010101ULL) >> 56; }

// Eight bytes at a time: bit 7 of each byte is read after shifting the word left, so it only ever
// sees bits of its own byte.
uint64_t utf16_units(std::string_view text) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t units = 0;
  // Sixteen bytes at a time in byte lanes first: a lane holds 1 for a byte that starts a character
  // and 1 more for a lead byte of four, and at most 127 blocks are summed before the lanes are
  // added up.
  using Lanes = uint8_t __attribute__((vector_size(16)));
  while (n >= 16) {
    Lanes acc = {};
    for (int blocks = 0; blocks < 127 && n >= 16; ++blocks, p += 16, n -= 16) {
      Lanes x;
      std::memcpy(&x, p, 16);
      acc += ((x & 0xC0) != 0x80) & 1;
      acc += (x >= 0xF0) & 1;
    }
    for (int lane = 0; lane < 16; ++lane) units += acc[lane];
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    const uint64_t continuation = x & ~(x << 1) & kHigh;
    const uint64_t four_lead = x & (x << 1) & (x << 2) & (x << 3) & kHigh;
    units += 8 - high_bits(continuation) + high_bits(four_lead);
  }
  for (; n > 0; ++p, --n) {
    const auto b = static_cast<unsigned char>(*p);
    units += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
  }
  return units;
}

ipc::V2CommandError read_failed(std::string detail) {
  return ipc::V2CommandError::with_detail("read-failed", std::move(detail));
}

}  // namespace

base::Result<ReadProvenancePayload> read_read_provenance_payload(const base::Json& value) {
  static const auto record = base::JsonRecord<ReadProvenancePayload>::structure(
      "ReadProvenancePayload",
      {base::json_member("document", &ReadProvenancePayload::document, ipc::read_document_ref)});
  return record.read(value);
}

CurrentBodyLengths current_body_lengths(const document::Document& model) {
  // Sorted by id through views kept beside the bodies, so that the sort never reaches into the
  // nodes themselves.
  struct Entry {
    std::string_view id;
    std::string_view body;
  };
  std::vector<Entry> entries;
  {
    const std::vector<const document::Node*> nodes = model.outline_nodes(document::kRootId);
    entries.reserve(nodes.size());
    for (const document::Node* node : nodes) entries.push_back({node->id, node->body.view()});
  }
  std::ranges::sort(entries, {}, &Entry::id);
  CurrentBodyLengths out;
  for (const Entry& e : entries) out.emplace_hint(out.end(), e.id, utf16_units(e.body));
  return out;
}

LedgerCache<ReplayState>& provenance_ledger_cache() {
  static LedgerCache<ReplayState> cache;
  return cache;
}

std::expected<ProvenanceReport, ipc::V2CommandError> read_provenance(const store::IssuedDocument& entry,
                                                                     store::DocState& state) {
  document::Document model;
  {
    auto slot = state.lock_for_command();
    if (!slot) return std::unexpected(read_failed(slot.error().text()));
    const store::OpenDocument* open = (*slot)->present();
    if (open == nullptr) return std::unexpected(ipc::V2CommandError::of("stale-document"));
    if (open->canonical_path != entry.reference_path) {
      return std::unexpected(
          ipc::V2CommandError::with_detail("stale-document", "provenance is reported against the open document"));
    }
    model = open->model;
  }
  const CurrentBodyLengths bodies = current_body_lengths(model);

  std::optional<std::string> folder = files::sidecar_dir(entry.document_path);
  if (!folder) return std::unexpected(read_failed("document has no parent directory"));
  const std::string journal_path = *folder + "/" + std::string(kJournalFileName);
  auto report = read_journal_incremental(
      provenance_ledger_cache(), journal_path, 0, [] { return ReplayState{}; }, fold_provenance_line,
      [&bodies](const ReplayState& replayed) { return provenance_node_counts(replayed, bodies); });
  if (!report) return std::unexpected(read_failed("cannot read journal: " + report.error().text()));
  return std::move(*report);
}

ipc::CommandAnswer<std::string> read_provenance_blocking(const ipc::CommandContext& context,
                                                         const ipc::CallerScope& caller,
                                                         const ReadProvenancePayload& payload) {
  if (auto registry = context.state<client::BootstrapClientRegistry>("registry"); !registry) {
    return std::unexpected(ipc::CommandFailure{std::move(registry.error())});
  }
  auto state = context.state<store::DocState>("state");
  if (!state) return std::unexpected(ipc::CommandFailure{std::move(state.error())});
  return client::with_issued_document(context, caller, payload.document,
                                      [&](const store::IssuedDocument& entry) -> ipc::CommandAnswer<std::string> {
                                        auto report = read_provenance(entry, **state);
                                        if (!report)
                                          return std::unexpected(ipc::CommandFailure{std::move(report.error())});
                                        return provenance_report_to_json(*report);
                                      });
}

ipc::CommandHandler read_provenance_handler() {
  return store::serve_async_command<ReadProvenancePayload>(
      read_read_provenance_payload,
      [](const ipc::CommandContext& context, const ipc::V2CommandEnvelope<ReadProvenancePayload>& envelope) {
        return read_provenance_blocking(context, envelope.caller, envelope.payload);
      });
}

}  // namespace scrivlane::journal::commands
