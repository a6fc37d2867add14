/*
 * Checks which discussion events are delivered, to whom and with which bytes, using a recording
 * emitter and a fake pane registry. The fixture sets the event sequence to 100 before each test,
 * so expected frames can spell out their numbers, and its emit helper supplies kPane as the origin
 * unless told otherwise. The sequence is shared between emitters, so a test that compares two of
 * them has to reset it in between. Registry calls are checked beside the frames, since a dropped
 * event must leave both untouched.
 */
#include "engines/discussion_events.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/testing/fake_pane_registry.h"
#include "engines/testing/sleeping_engines.h"
#include "ipc/event_frame.h"
#include "ipc/testing/recording_emitter.h"

namespace scrivlane::engines {
namespace {

using base::Json;
using engines::testing::ScopedFakePaneRegistry;

// The members are client run, pane sequence and session, so this pane appears in frames as session
// 2, sequence 4.
const V2OriginWire kPane{"run-1", 4, 2};
// Differs from kPane in all three members, so a mix-up of any one of them shows.
const V2OriginWire kOtherPane{"run-9", 8, 3};

class DiscussionEvents : public ::testing::Test {
 protected:
  DiscussionEvents() { ipc::set_event_sequence_for_testing(100); }
  // Makes the sequence usable again after a test that exhausted it, at a number far from the 100
  // used here.
  ~DiscussionEvents() override { ipc::set_event_sequence_for_testing(1'000'000); }

  // The default origin stands for an engine with an owner; tests pass std::nullopt to take the
  // owner away.
  std::optional<uint64_t> emit(Json event, std::optional<V2OriginWire> origin = kPane) {
    return emit_discussion_event(app_, std::move(event), std::move(origin));
  }

  ipc::testing::RecordingEmitter app_;
  ScopedFakePaneRegistry registry_;
};

TEST_F(DiscussionEvents, AStreamEventReachesItsPaneWithoutTheInternalMembers) {
  // The number answered is the one the frame carries as "eventSeq".
  EXPECT_EQ(emit({{"id", "d1"}, {"kind", "delta"}, {"text", "Hel"}, {"__v2TurnRevision", 7}}), 100u);
  auto events = app_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "v2-discussion-stream");
  EXPECT_EQ(events[0].payload,
            R"({"eventSeq":100,"scope":{"kind":"pane","session":2,"paneInstance":{"clientRun":"run-1","sequence":4}},)"
            R"("payload":{"id":"d1","kind":"delta","text":"Hel","turnRevision":7}})");
  // An embedded origin is neither used for a stream event nor sent; "turnRevision" is replaced.
  EXPECT_EQ(emit({{"id", "d1"},
                  {"kind", "exit"},
                  {"code", nullptr},
                  {"stderr", "x"},
                  {"turnRevision", "old"},
                  {"__v2Origin", {{"session", 3}, {"paneInstance", {{"clientRun", "run-9"}, {"sequence", 8}}}}},
                  {"__v2TurnRevision", 0}}),
            101u);
  // Revision 0 is valid, and the payload members come out sorted although the event listed "id"
  // first.
  EXPECT_EQ(app_.events()[1].payload,
            R"({"eventSeq":101,"scope":{"kind":"pane","session":2,"paneInstance":{"clientRun":"run-1","sequence":4}},)"
            R"("payload":{"code":null,"id":"d1","kind":"exit","stderr":"x","turnRevision":0}})");
  // Only the exit was noted, and at the caller's pane: the delta leaves the registry alone and the
  // embedded run-9 pane is ignored.
  EXPECT_EQ(registry_->stopped(), std::vector<V2OriginWire>{kPane});
}

TEST_F(DiscussionEvents, ATextDeltaWrittenDirectlyHasTheBytesOfItsObjectForm) {
  // In order: a plain delta; empty text with revision 0; quotes, control characters and multi-byte
  // text with the largest uint64_t; and bytes that are not UTF-8, which make emit_delta_event take
  // the object form.
  const TextDeltaEvent cases[] = {
      {"d1", "Hel", 7},
      {"d1", "", 0},
      {"01JH0000000000000000000000", "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xe2\x80\xa8 中文 — \xf0\x9f\x98\x80",
       18446744073709551615u},
      {"d\"1", "not UTF-8 \xff\xc3", 3},
  };
  for (const TextDeltaEvent& delta : cases) {
    ipc::testing::RecordingEmitter direct;
    ipc::set_event_sequence_for_testing(100);
    EXPECT_EQ(emit_delta_event(direct, delta, kPane), 100u);
    // Set back to 100 so that both frames carry the same number and can be compared whole.
    ipc::set_event_sequence_for_testing(100);
    EXPECT_EQ(emit(text_delta_object(delta)), 100u);
    ASSERT_EQ(direct.events().size(), 1u);
    EXPECT_EQ(direct.events()[0].name, "v2-discussion-stream");
    // `direct` is new in each round, while app_ keeps the earlier rounds, so its last event is the
    // counterpart.
    EXPECT_EQ(direct.events()[0].payload, app_.events().back().payload);
  }
  ipc::testing::RecordingEmitter direct;
  EXPECT_EQ(emit_delta_event(direct, cases[0], std::nullopt), std::nullopt);
  // Passing false makes the sequence exhausted, so a valid delta with an origin is still not sent.
  ipc::set_event_sequence_for_testing(1, false);
  EXPECT_EQ(emit_delta_event(direct, cases[0], kPane), std::nullopt);
  EXPECT_EQ(direct.count(), 0u);
}

TEST_F(DiscussionEvents, DefectiveEventsAreDroppedWithoutTouchingTheRegistry) {
  // The first case is no object, the next four lack a usable revision, and the three after them
  // lack a known kind. The "halted" case has a bad revision and must not note a stop. The last
  // three are closed events with a wrong state or id.
  const Json cases[] = {
      Json::array({"kind", "delta"}),
      {{"id", "d"}, {"kind", "delta"}, {"__v2TurnRevision", -1}},
      {{"id", "d"}, {"kind", "delta"}, {"__v2TurnRevision", "7"}},
      {{"id", "d"}, {"kind", "delta"}, {"__v2TurnRevision", 1.5}},
      {{"id", "d"}, {"kind", "delta"}},
      {{"id", "d"}, {"kind", 3}, {"__v2TurnRevision", 1}},
      {{"id", "d"}, {"__v2TurnRevision", 1}},
      {{"id", "d"}, {"kind", "summary"}, {"__v2TurnRevision", 1}},
      {{"id", "d"}, {"kind", "halted"}, {"__v2TurnRevision", -2}},
      {{"id", "d"}, {"kind", "closed"}, {"state", "closed"}},
      {{"id", "d"}, {"kind", "closed"}, {"state", "Distilled"}},
      {{"id", 5}, {"kind", "closed"}, {"state", "distilled"}},
  };
  for (const Json& event : cases) EXPECT_EQ(emit(event), std::nullopt) << event.dump();
  // An engine without an owner: every event is dropped, even one that names a pane itself.
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "turn"}, {"__v2TurnRevision", 1}}, std::nullopt), std::nullopt);
  // The event is well formed, so the absence of both origins alone drops it.
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "closed"}, {"state", "distilled"}}, std::nullopt), std::nullopt);
  EXPECT_EQ(app_.count(), 0u);
  // Both lists stay empty because the events are checked before the registry is called.
  EXPECT_TRUE(registry_->retired().empty());
  EXPECT_TRUE(registry_->stopped().empty());
}

TEST_F(DiscussionEvents, AClosedDiscussionGoesToItsDocumentAndRetiresThePane) {
  // The object form of kOtherPane.
  const Json embedded = {{"session", 3}, {"paneInstance", {{"clientRun", "run-9"}, {"sequence", 8}}}};
  emit({{"id", "d"}, {"kind", "closed"}, {"state", "distilled"}, {"unrecorded", nullptr}, {"__v2Origin", embedded}});
  emit({{"id", "d"}, {"kind", "closed"}, {"state", "discarded"}, {"unrecorded", "disk full"}});
  emit({{"id", "d"}, {"kind", "closed"}, {"state", "discarded"}, {"unrecorded", 3}, {"__v2Origin", "pane"}});
  // The array form of an origin decodes as well, and a usable embedded origin makes the caller's
  // unnecessary.
  emit({{"id", "d"}, {"kind", "closed"}, {"state", "distilled"}, {"__v2Origin", Json::array({3, {"run-9", 8}})}},
       std::nullopt);
  auto events = app_.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "v2-discussion-closed");
  // The session goes into the scope and the rest of the origin into "originPane"; the members keep
  // their written order instead of being sorted.
  EXPECT_EQ(events[0].payload,
            R"({"eventSeq":100,"scope":{"kind":"document","session":3},"payload":{"id":"d","state":"distilled",)"
            R"("unrecorded":null,"originPane":{"clientRun":"run-9","sequence":8}}})");
  EXPECT_EQ(events[1].payload,
            R"({"eventSeq":101,"scope":{"kind":"document","session":2},"payload":{"id":"d","state":"discarded",)"
            R"("unrecorded":"disk full","originPane":{"clientRun":"run-1","sequence":4}}})");
  // An undecodable origin falls back to the caller's; an "unrecorded" that is no text is null.
  EXPECT_EQ(events[2].json()["payload"]["unrecorded"], nullptr);
  EXPECT_EQ(events[2].json()["scope"]["session"], 2);
  EXPECT_EQ(events[3].json()["payload"]["originPane"]["clientRun"], "run-9");
  // One entry for each event in sending order: embedded, caller's, fallback to the caller's,
  // embedded. Closing twice at kPane passes it to the registry twice.
  EXPECT_EQ(registry_->retired(), (std::vector<V2OriginWire>{kOtherPane, kPane, kPane, kOtherPane}));
  EXPECT_TRUE(registry_->stopped().empty());
}

TEST_F(DiscussionEvents, DiscussionAndOtherEventsShareOneIncreasingSequence) {
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "init"}, {"sessionId", "s"}, {"__v2TurnRevision", 1}}), 100u);
  // An event of another name takes 101, so the next discussion event gets 102.
  ipc::emit_framed_event(app_, "v2-store-snapshot", ipc::EventScope::document(2), {});
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "halted"}, {"reason", "stalled"}, {"__v2TurnRevision", 1}}), 102u);
  // A failed emission still used its number; an exhausted sequence sends nothing.
  app_.fail_from_now();
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "turn"}, {"__v2TurnRevision", 1}}), 103u);
  app_.fail_from_now(false);
  ipc::set_event_sequence_for_testing(0, false);
  EXPECT_EQ(emit({{"id", "d"}, {"kind", "turn"}, {"__v2TurnRevision", 1}}), std::nullopt);
  auto events = app_.events();
  // The recorder also holds the failed attempt: 100 is init, 101 the snapshot, 102 halted and 103
  // the failed turn. The exhausted sequence adds nothing.
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].json()["eventSeq"], 100 + i);
}

TEST_F(DiscussionEvents, TheExitEventIsSentOnlyWhileTheGateIsOpen) {
  StreamGate gate;
  EventOwner owner(kPane);
  emit_exit_event(gate, app_, "d", 3, "tail\n", 5, owner);
  // No exit code is sent as null, not as 0 or a missing member.
  emit_exit_event(gate, app_, "d", std::nullopt, "", 6, owner);
  *owner.origin.lock() = std::nullopt;
  emit_exit_event(gate, app_, "d", 1, "", 6, owner);  // no owner: dropped
  *owner.origin.lock() = kOtherPane;
  *gate.closed.lock() = true;
  // The owner has a pane again, so it is the closed gate alone that stops this event.
  emit_exit_event(gate, app_, "d", 1, "", 6, owner);
  StreamGate poisoned;
  // This gate was never set to closed, so the poison alone has to stop the event.
  engines::testing::poison(poisoned.closed);
  emit_exit_event(poisoned, app_, "d", 1, "", 6, owner);
  auto events = app_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].json()["payload"],
            Json({{"code", 3}, {"id", "d"}, {"kind", "exit"}, {"stderr", "tail\n"}, {"turnRevision", 5}}));
  EXPECT_EQ(events[1].json()["payload"]["code"], nullptr);
  // Two stops for two sent events: the dropped ones end at the gate or at the empty origin before
  // the registry is reached.
  EXPECT_EQ(registry_->stopped(), (std::vector<V2OriginWire>{kPane, kPane}));

  // A poisoned event owner counts as no owner.
  engines::testing::poison(owner.origin);
  EXPECT_EQ(current_stream_origin(owner), std::nullopt);
}

TEST(DiscussionEventsWithoutRegistry, AreStillDelivered) {
  // Takes the registry away for this test; the previous one is put back at the end so that later
  // tests find it.
  auto previous = install_pane_registry_access(nullptr);
  ipc::testing::RecordingEmitter app;
  // Tests that a number was answered, whatever its value, as this test does not set the sequence.
  EXPECT_TRUE(emit_discussion_event(app, {{"id", "d"}, {"kind", "exit"}, {"__v2TurnRevision", 1}}, kPane));
  // A closed event answers none even when sent, so only the count below shows its delivery.
  emit_discussion_event(app, {{"id", "d"}, {"kind", "closed"}, {"state", "distilled"}}, kPane);
  EXPECT_EQ(app.count(), 2u);
  install_pane_registry_access(previous);
}

}  // namespace
}  // namespace scrivlane::engines
