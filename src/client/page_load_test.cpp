/*
 * Drives on_page_load with start and finish events on a fake shell and checks what is left in the
 * registry, the pending set and the list of evaluated scripts. The fixture shares its states with
 * the shell, so a test can plant client entries, records and counter values between two events and
 * read the outcome directly. Client states that a hello would normally bring about are written by
 * hand. The last two groups check operation staleness and journal lookups on a bare registry,
 * without a shell.
 */
#include "client/page_load.h"

#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "base/ulid.h"
#include "client/testing/command_world.h"
#include "ipc/field_contract.h"

namespace scrivlane::client {
namespace {

using platform::testing::FakeShell;

const ClientKey kMain{"main", "main"};
constexpr std::string_view kHome = "scrivlane://localhost/";

class PageLoadTest : public ::testing::Test {
 protected:
  // on_page_load returns early unless it finds both states in the shell, so they are managed
  // before a test sends its first event.
  PageLoadTest() {
    shell.states().manage(registry);
    shell.states().manage(pending);
  }

  // Sends the event alone and leaves the shell's current URL as it is; the labels can be changed
  // to address another web view or window.
  void load(platform::PageLoadKind kind, std::string_view url, std::string webview = "main",
            std::string window = "main") {
    on_page_load(shell, platform::PageLoadEvent{std::move(window), std::move(webview), kind, std::string(url)});
  }
  // Sets the current URL along with the event, so that a later finish for the same URL passes the
  // comparison in on_page_load.
  void started(std::string_view url) {
    shell.set_url("main", std::string(url));
    load(platform::PageLoadKind::Started, url);
  }
  // Does not touch the current URL, which lets a test set a different one first and produce a
  // mismatch.
  void finished(std::string_view url) { load(platform::PageLoadKind::Finished, url); }
  // A full trusted reload; returns the new candidate.
  std::string reload() {
    started(kHome);
    finished(kHome);
    auto e = entry();
    return e ? e->client_run : std::string();
  }

  // Returns a copy made under the lock, since a pointer into the entries could dangle once the
  // lock is released and another event removes the entry.
  std::optional<ClientEntry> entry() {
    auto clients = registry->clients.lock();
    const ClientEntry* e = client_entry_for_webview(*clients, kMain);
    return e ? std::optional<ClientEntry>(*e) : std::nullopt;
  }
  // Stands in for a completed hello: the claim repeats the entry's own run and generation. An
  // entry must exist, because `at` throws when the key is missing.
  void activate() {
    auto clients = registry->clients.lock();
    ClientEntry& e = clients->entries.at(kMain);
    e.claim = std::make_shared<const ClientClaim>(ClientClaim{e.client_run, e.generation});
    e.state = ClientEntryState::Active;
  }
  std::optional<TakeoverLease> lease() {
    auto coordinator = registry->takeover.lock();
    const TakeoverLease* l = takeover_lease_for_client(*coordinator, kMain);
    return l ? std::optional<TakeoverLease>(*l) : std::nullopt;
  }
  // Files a pending operation under a run and a sequence number. The run need not be registered,
  // so records of foreign clients can be planted too.
  void record(const std::string& run, uint64_t sequence) {
    insert_operation_record(registry->journal, {run, sequence}, "sha256:00",
                            OperationStatus{OperationStatus::Pending{{run, sequence}}});
  }
  bool is_pending() { return pending->lock()->contains(kMain); }

  FakeShell shell;
  std::shared_ptr<BootstrapClientRegistry> registry = std::make_shared<BootstrapClientRegistry>();
  std::shared_ptr<TrustedPageLoadState> pending = std::make_shared<TrustedPageLoadState>();
};

// One or more digits of generation, a colon, and a ULID: 26 characters of an alphabet without I,
// L, O and U. The group captures the generation.
const std::regex kCandidate("([0-9]+):[0-9A-HJKMNP-TV-Z]{26}");

TEST_F(PageLoadTest, FirstLoadRegistersGenerationOneAndDeliversOneScript) {
  started(kHome);
  // The start event has only marked the key as pending; registration waits for the finish.
  EXPECT_FALSE(entry());
  EXPECT_TRUE(is_pending());
  EXPECT_FALSE(lease());

  finished(kHome);
  auto e = entry();
  ASSERT_TRUE(e);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(e->client_run, m, kCandidate)) << e->client_run;
  EXPECT_EQ(m[1], "1");
  EXPECT_EQ(e->generation, 1u);
  EXPECT_EQ(e->state, ClientEntryState::Delivered);
  EXPECT_FALSE(is_pending());
  ASSERT_EQ(shell.evals().size(), 1u);
  EXPECT_EQ(shell.evals()[0].webview, "main");
  EXPECT_EQ(shell.evals()[0].script, "window.__SCRIVLANE_CLIENT_BOOTSTRAP__.deliver(\"" + e->client_run + "\");");
}

TEST_F(PageLoadTest, ReloadRetiresTheActiveClientIntoOneLeaseThatLaterReloadsOnlyOfferAgain) {
  const std::string first = reload();
  activate();
  record(first, 5);
  // Sequence 3 goes in after 5, and the next record belongs to another run. The lease must list 3
  // before 5 and leave the foreign record out.
  record(first, 3);
  record("9:other", 1);

  started(kHome);
  EXPECT_FALSE(entry());
  auto opened = lease();
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->id.starts_with("takeover:"));
  // "takeover:" is nine characters long, so the rest of the id has to be the ULID.
  EXPECT_TRUE(base::is_ulid_text(opened->id.substr(9))) << opened->id;
  EXPECT_EQ(opened->displaced_records, (std::vector<ipc::OperationId>{{first, 3}, {first, 5}}));
  EXPECT_EQ(opened->recovery_generation, 1u);
  EXPECT_FALSE(opened->claimed_by);

  finished(kHome);
  const std::string second = entry()->client_run;
  EXPECT_TRUE(second.starts_with("2:"));

  // The new client claims the lease, becomes active and starts operations of its own; a second
  // reload offers the same lease again and opens no other.
  registry->takeover.lock()->leases.at(kMain).claimed_by = second;
  activate();
  // This record belongs to the second run and is not in the lease, whose displaced records must
  // stay those of the first run after the next start.
  record(second, 1);
  started(kHome);
  auto offered = lease();
  ASSERT_TRUE(offered);
  EXPECT_EQ(offered->id, opened->id);
  EXPECT_EQ(offered->displaced_records, opened->displaced_records);
  EXPECT_EQ(offered->recovery_generation, 1u);
  EXPECT_FALSE(offered->claimed_by);
  // The counter still standing at 1 shows that the second retirement numbered no further lease.
  EXPECT_EQ(registry->takeover.lock()->recovery_generation.last(), 1u);

  // Registration empties claimedBy too.
  registry->takeover.lock()->leases.at(kMain).claimed_by = "x";
  finished(kHome);
  EXPECT_FALSE(lease()->claimed_by);
  EXPECT_TRUE(entry()->client_run.starts_with("3:"));
}

TEST_F(PageLoadTest, OnlyAnActiveClientWithRecordsYieldsALease) {
  // Active without records.
  reload();
  activate();
  // The start event retires the client. It is active, but the journal holds nothing for its run,
  // so there is nothing to hand over.
  started(kHome);
  EXPECT_FALSE(lease());
  // Claiming (reloaded during its hello) with records.
  finished(kHome);
  {
    auto clients = registry->clients.lock();
    clients->entries.at(kMain).state = ClientEntryState::Claiming;
  }
  // Now the reverse: the run has a record, but its entry never got past claiming.
  record(entry()->client_run, 1);
  started(kHome);
  EXPECT_FALSE(entry());
  EXPECT_FALSE(lease());
}

TEST_F(PageLoadTest, FinishedForAnotherUrlThanTheCurrentOneChangesNothing) {
  const std::string first = reload();
  activate();
  started("scrivlane://localhost/a");
  finished("scrivlane://localhost/a");
  const std::string active = entry()->client_run;
  activate();
  shell.set_url("main", "scrivlane://localhost/b");  // navigated again before "a" finished
  finished("scrivlane://localhost/a");
  EXPECT_EQ(entry()->client_run, active);
  EXPECT_EQ(entry()->state, ClientEntryState::Active);
  // One script came from the first reload and one from "a"; the mismatched finish delivered none.
  EXPECT_EQ(shell.evals().size(), 2u);

  // The key stays pending after a mismatch: the matching finish registers.
  started("scrivlane://localhost/c");
  shell.set_url("main", "scrivlane://localhost/d");
  finished("scrivlane://localhost/c");
  EXPECT_TRUE(is_pending());
  // The start of "c" retired the client, and the mismatched finish registered no new one.
  EXPECT_FALSE(entry());
  finished("scrivlane://localhost/d");
  EXPECT_FALSE(is_pending());
  ASSERT_TRUE(entry());
  // Generations 1 and 2 went to the first reload and to "a". The mismatched finish of "c" used
  // none, so "d" gets 3.
  EXPECT_TRUE(entry()->client_run.starts_with("3:"));
  EXPECT_NE(first, active);
}

TEST_F(PageLoadTest, TrustTestLooksAtSchemeAndHostOnly) {
  const struct {
    std::string_view url;
    bool trusted;
  } cases[] = {
      {"scrivlane://localhost/", true},
      {"scrivlane://localhost:9/index.html?x=1#top", true},
      {"http://scrivlane.localhost/", true},
      {"https://SCRIVLANE.localhost:1420/path", true},
      {"HTTP://scrivlane.localhost", true},
      {"https://localhost/", false},
      {"scrivlane://scrivlane.localhost/", false},
      {"http://scrivlane.localhost.example.com/", false},
      {"http://localhost.scrivlane/", false},
      {"file:///scrivlane.localhost/index.html", false},
      {"scrivlanex://localhost/", false},
      {"scrivlane:localhost", false},
      {"about:blank", false},
      {"data:text/html,scrivlane.localhost", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_trusted_page_url(c.url, "scrivlane"), c.trusted) << c.url;
  }
}

TEST_F(PageLoadTest, UntrustedOrUnreadableFinishDropsThePendingLoadAndRetires) {
  // An active client at the moment the load finishes (as if a hello had raced the load).
  auto plant_active = [this] { testing::make_active_client(*registry, "9:01J00000000000000000000000"); };
  for (std::string_view url : {"https://localhost/", "scrivlane://scrivlane.localhost/"}) {
    // started also makes `url` the current URL, so the finish gets past the mismatch check and the
    // trust check decides. The client is planted afterwards because the start event would retire
    // it.
    started(url);
    plant_active();
    finished(url);
    EXPECT_FALSE(entry()) << url;
    EXPECT_FALSE(is_pending()) << url;
  }
  // The current URL cannot be read, or does not parse: whatever the event says.
  for (std::optional<std::string> current : {std::optional<std::string>(), std::optional<std::string>("not a url")}) {
    started(kHome);
    plant_active();
    // Set after the start, which had stored kHome. The event's own URL is trusted, so the result
    // depends on the current URL alone.
    shell.set_url("main", current);
    finished(kHome);
    EXPECT_FALSE(entry());
    EXPECT_FALSE(is_pending());
  }
  EXPECT_TRUE(shell.evals().empty());
}

TEST_F(PageLoadTest, SecondFinishedOfOneLoadRetiresTheClientItRegistered) {
  const std::string first = reload();
  finished(kHome);  // nothing pending any more
  EXPECT_FALSE(entry());
  // The single script is the one from the reload; the repeated finish delivered nothing.
  EXPECT_EQ(shell.evals().size(), 1u);

  // When the client had become active with records, that retirement opens a lease.
  const std::string second = reload();
  activate();
  record(second, 1);
  finished(kHome);
  EXPECT_FALSE(entry());
  ASSERT_TRUE(lease());
  EXPECT_EQ(lease()->displaced_records, (std::vector<ipc::OperationId>{{second, 1}}));
}

TEST_F(PageLoadTest, FailedDeliveryRemovesOnlyAnUnclaimedCandidate) {
  // The candidate is still in the delivered state when evaluation fails, so
  // deliver_client_bootstrap removes its entry again.
  shell.set_eval_fails(true);
  reload();
  EXPECT_FALSE(entry());
  EXPECT_TRUE(shell.evals().empty());

  // The generation keeps its value; a candidate claimed before the failure stays.
  shell.on_eval = [this] {
    auto clients = registry->clients.lock();
    clients->entries.at(kMain).state = ClientEntryState::Claiming;
  };
  reload();
  ASSERT_TRUE(entry());
  // The removed candidate had used generation 1, and its number is not given out again.
  EXPECT_TRUE(entry()->client_run.starts_with("2:"));
  EXPECT_EQ(entry()->state, ClientEntryState::Claiming);
}

TEST_F(PageLoadTest, OtherWebviewsAndWindowsAreIgnored) {
  const std::string first = reload();
  activate();
  shell.set_url("pane", std::string(kHome));
  load(platform::PageLoadKind::Started, kHome, "pane");
  load(platform::PageLoadKind::Finished, kHome, "pane");
  load(platform::PageLoadKind::Started, kHome, "main", "other");
  // Labels are compared with regard to case, so "Main" is a different web view.
  load(platform::PageLoadKind::Started, kHome, "Main");
  EXPECT_EQ(entry()->client_run, first);
  EXPECT_EQ(shell.evals().size(), 1u);
  // The reload already took its own key, and the ignored start events must not have added theirs.
  EXPECT_EQ(pending->lock()->size(), 0u);
}

TEST_F(PageLoadTest, FixedIdsNameClientRunsAndLeases) {
  base::IdSource expected = base::sequential_ids(1800000000000, 1);
  // Ids are drawn in the order of use: the first load takes one, the lease opened by the second
  // start takes the next, and the second finish takes the third. Hence run 2 carries `third` and
  // the lease carries `second`.
  const std::string first = expected(), second = expected(), third = expected();
  registry->takeover.lock()->ids = base::sequential_ids(1800000000000, 1);
  const std::string run = reload();
  EXPECT_EQ(run, "1:" + first);
  activate();
  record(run, 1);
  EXPECT_EQ(reload(), "2:" + third);
  ASSERT_TRUE(lease());
  EXPECT_EQ(lease()->id, "takeover:" + second);
}

TEST_F(PageLoadTest, ExhaustedCountersStoreNothing) {
  // The next value lies one above the largest allowed number, so registration fails and
  // on_page_load stops before any delivery.
  registry->clients.lock()->load_generation.set_next_for_testing(base::kMaxSafeInteger + 1);
  started(kHome);
  finished(kHome);
  EXPECT_FALSE(entry());
  EXPECT_TRUE(shell.evals().empty());
  // Called directly, because on_page_load drops the error and its text could not be seen there.
  EXPECT_EQ(register_client_load(*registry, kMain).error().text(), "client load generation exhausted");

  // Back in range, so that a load succeeds and leaves an active client with a record, which is
  // what retirement needs to ask for a recovery generation.
  registry->clients.lock()->load_generation.set_next_for_testing(1);
  const std::string run = reload();
  activate();
  record(run, 1);
  registry->takeover.lock()->recovery_generation.set_next_for_testing(base::kMaxSafeInteger + 1);
  EXPECT_EQ(retire_client(*registry, kMain).error().text(), "recovery generation exhausted");
  EXPECT_FALSE(lease());
}

TEST(OperationClientIsStale, CurrentOnlyForTheActiveEntryOfItsOwnKey) {
  BootstrapClientRegistry registry;
  const std::string run = "4:01J00000000000000000000000";
  // The claim stays null in each entry, so the answers below rest on the key, the state and the
  // run text.
  auto set = [&](ClientKey key, ClientEntryState state) {
    registry.clients.lock()->entries[key] = ClientEntry{state, nullptr, run, 4};
  };
  EXPECT_TRUE(operation_client_is_stale(registry, kMain, run));  // no entry
  set(kMain, ClientEntryState::Delivered);
  EXPECT_TRUE(operation_client_is_stale(registry, kMain, run));
  set(kMain, ClientEntryState::Claiming);
  EXPECT_TRUE(operation_client_is_stale(registry, kMain, run));
  set(kMain, ClientEntryState::Active);
  EXPECT_FALSE(operation_client_is_stale(registry, kMain, run));
  // The run is compared byte for byte: a lower-case "j" names another client, as does the other
  // generation in the next check.
  EXPECT_TRUE(operation_client_is_stale(registry, kMain, "4:01j00000000000000000000000"));
  EXPECT_TRUE(operation_client_is_stale(registry, kMain, "3:01J00000000000000000000000"));
  // The run is active under kMain, but this key has no entry yet; it becomes current once the key
  // gets an active entry of its own.
  EXPECT_TRUE(operation_client_is_stale(registry, ClientKey{"main", "pane"}, run));
  set(ClientKey{"main", "pane"}, ClientEntryState::Active);
  EXPECT_FALSE(operation_client_is_stale(registry, ClientKey{"main", "pane"}, run));

  // A holder that failed while holding the lock leaves it poisoned; the check reads on.
  try {
    auto clients = registry.clients.lock();
    // Unwinding destroys the guard while an exception is in flight, which releases the lock and
    // marks it as poisoned.
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(registry.clients.is_poisoned());
  EXPECT_FALSE(operation_client_is_stale(registry, kMain, run));
}

TEST(OperationJournal, StatusOfAnOperationWithoutRecordIsUnknown) {
  BootstrapClientRegistry registry;
  EXPECT_TRUE(operation_status_of(registry.journal, {"1:a", 1}).is_unknown());
  // Same run, different sequence: the lookup needs both to match, so operation 1 stays unknown
  // while 2 is found.
  insert_operation_record(registry.journal, {"1:a", 2}, "sha256:00",
                          OperationStatus{OperationStatus::CommittedCore{7, nullptr}});
  EXPECT_TRUE(operation_status_of(registry.journal, {"1:a", 1}).is_unknown());
  OperationStatus s = operation_status_of(registry.journal, {"1:a", 2});
  EXPECT_TRUE(s.is_active());
  EXPECT_EQ(std::get<OperationStatus::CommittedCore>(s.value).current, 7u);
}

}  // namespace
}  // namespace scrivlane::client
