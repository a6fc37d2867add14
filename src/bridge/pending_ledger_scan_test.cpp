/*
 * Checks the in-place ledger scan against read_pending_ledger: both read the same file and must
 * agree on lines, members, keys and orphan verdicts. The fixture keeps one scan object for a whole
 * test, so later reads meet the buffers and lines of earlier ones. Its two read helpers take the
 * mutex and then the file lock, as both readers require. A replaced process probe keeps the
 * verdicts independent of what runs on the machine. Failures come from a fault plan, or from a
 * FIFO or a folder put in the ledger's place.
 */
#include "bridge/pending_ledger_scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/os_error.h"
#include "bridge/pending_inject_orphan.h"
#include "platform/fault_plan.h"
#include "platform/testing/temp_dir.h"

namespace scrivlane::bridge {
namespace {

using platform::testing::TempDir;

class PendingLedgerScanTest : public ::testing::Test {
 protected:
  // The probe answers 0 for process 7 and ESRCH for any other. The setter hands back the probe it
  // replaces, which the destructor puts back so that later tests do not inherit this one.
  PendingLedgerScanTest()
      : previous_probe_(set_process_probe_for_testing([](pid_t pid) { return pid == 7 ? 0 : ESRCH; })) {}
  ~PendingLedgerScanTest() override { set_process_probe_for_testing(std::move(previous_probe_)); }

  std::string ledger() const { return dir_ / "pending-injects.jsonl"; }
  void write(std::string_view bytes) const { dir_.write("pending-injects.jsonl", bytes); }
  // Both locks are released on return, yet the lines stay usable: they view buffers that `scan_`
  // owns, not the file.
  base::Result<void> scan_read() {
    std::lock_guard lock(pending_ledger_mutex());
    auto file = lock_pending_ledger(ledger());
    EXPECT_TRUE(file.has_value());
    return scan_.read(ledger());
  }
  // The reference reading; its values own their texts and do not depend on a later scan.
  base::Result<std::vector<nlohmann::json>> json_read() const {
    std::lock_guard lock(pending_ledger_mutex());
    auto file = lock_pending_ledger(ledger());
    return read_pending_ledger(ledger());
  }

  TempDir dir_;
  PendingLedgerScan scan_;

 private:
  ProcessProbe previous_probe_;
};

// Reads a member as defensively as the scan does. The order of the checks matters: `[]` on a const
// value needs an object that has the name.
std::optional<std::string> text_of(const nlohmann::json& value, const char* name) {
  if (!value.is_object() || !value.contains(name) || !value[name].is_string()) return std::nullopt;
  return value[name].get<std::string>();
}
std::optional<std::string> text_of(const std::optional<LedgerText>& member) {
  if (!member) return std::nullopt;
  return member->str();
}
// The parser stores a non-negative integer as unsigned, but "-0" as the signed 0, which the second
// branch accepts. -5 fails there, and 1.5 is no integer at all, so both give none.
std::optional<uint64_t> ts_of(const nlohmann::json& value) {
  if (!value.is_object() || !value.contains("ts")) return std::nullopt;
  const nlohmann::json& ts = value["ts"];
  if (ts.is_number_unsigned()) return ts.get<uint64_t>();
  if (ts.is_number_integer() && ts.get<int64_t>() >= 0) return static_cast<uint64_t>(ts.get<int64_t>());
  return std::nullopt;
}

// Every line reads in place as it reads into a JSON value: the same lines in the same order, the
// same members, the same key and the same orphan verdict, whichever reader judges it.
TEST_F(PendingLedgerScanTest, EveryLineReadsAsItsJsonValueReads) {
  const std::vector<std::string> lines = {
      R"({"kind":"idea","run":"1-2","text":"a\"b\\c\/d\b\f\n\r\t","ticket":"t","ts":1767225600000})",
      R"({"run":"7-1","text":"0123456789abcdef\"0123456789abcde\\0123456\u4e2d","ticket":"a long text with escapes"})",
      "{\"text\":\"0123456789abcdefghij\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"
      "0123456789\",\"ticket\":\"a long text\"}",
      "{\"text\":\"0123456789abcdefghij\x01"
      "klmnopqrstuvwxyz\"}",
      "{\"text\":\"0123456789abcdefghijklmnopqrstuvwxyz",
      R"({ "text" : "\u00e9\u4e2d\ud83d\ude00" , "ts" : -5 , "x" : true , "y" : false , "z" : null })",
      R"({"ts":18446744073709551615,"n":-9223372036854775808,"big":18446744073709551616,"run":"7-1"})",
      R"({"ts":1.5,"run":"7-1","nested":{"run":"x","a":[1,2]},"text":"general"})",
      R"({"run":"first","run":"7-1","ticket":"t","ticket":5,"ts":3,"ts":null})",
      R"({"\u0072un":"7-\u0031","t\u0069cket":"\u4e2d","kind":"\"q\""})",
      R"({"ts":-0,"run":"+0007-x","source":"dictated-self","text":""})",
      R"({"ts":"5","kind":null,"source":5,"text":"t"})",
      R"({"run":"7-1","ts":99999999999999999})",
      R"({"run":"8-1","ts":1767225600000})",
      R"({"ts":1e3,"run":"0-1"})",
      R"({})",
      R"([1])",
      R"("text")",
      R"(42)",
      R"({"ts":01})",
      R"({"a":1,})",
      R"({"a":1} {"b":2})",
      "{\"ctl\":\"a\tb\"}",
      R"({"lone":"\udc00"})",
      R"({"run":"7-1","tic)",
      "\u3000{\"run\":\"1-1\",\"ticket\":\"b\"}\u3000",
      "{\"run\":\"1-1\",\"ticket\":\"cr\"}\r",
      "{\"run\":\"1-1\",\"text\":\"\xe4\xb8\xad\xe6\x96",
      "   ",
  };
  std::string text;
  // The LF added here makes a CRLF ending of the entry that ends in CR, and the reader must drop
  // that CR.
  for (const auto& l : lines) text += l + "\n";
  write(text);
  auto expected = json_read();
  ASSERT_TRUE(expected.has_value()) << expected.error().text();
  ASSERT_TRUE(scan_read().has_value());
  // Stops the test on a mismatch, because the loop below indexes both lists with the same `i`. Of
  // the 29 entries, 10 are skipped.
  ASSERT_EQ(scan_.lines().size(), expected->size());
  ASSERT_EQ(expected->size(), 19u);  // the table's readable lines, so that the cases stay real
  // One time before the positive "ts" values, one 600,001 past the "ts" of two lines, and one far
  // later. The largest "ts", 18446744073709551615, still lies ahead of the last.
  const uint64_t nows[] = {0, 1767225600000 + 600'001, uint64_t{1} << 62};
  for (size_t i = 0; i < expected->size(); ++i) {
    const nlohmann::json& value = (*expected)[i];
    const PendingLedgerLine& line = scan_.lines()[i];
    EXPECT_EQ(line.object, value.is_object()) << i;
    EXPECT_EQ(text_of(line.kind), text_of(value, "kind")) << i;
    EXPECT_EQ(text_of(line.run), text_of(value, "run")) << i;
    EXPECT_EQ(text_of(line.source), text_of(value, "source")) << i;
    EXPECT_EQ(text_of(line.text), text_of(value, "text")) << i;
    EXPECT_EQ(text_of(line.ticket), text_of(value, "ticket")) << i;
    EXPECT_EQ(line.ts, ts_of(value)) << i;
    // A line without the members, such as `[1]` or `42`, must give the key ("", "") from both
    // overloads.
    EXPECT_EQ(pending_entry_key(line), pending_entry_key(value)) << i;
    for (uint64_t now : nows) {
      EXPECT_EQ(pending_inject_is_orphan(line, now), pending_inject_is_orphan(value, now)) << i << " at " << now;
    }
  }
}

// The buffers serve the next read: a shorter ledger gives only its own lines, a longer one all of
// its, and a missing one none.
TEST_F(PendingLedgerScanTest, EachReadReplacesTheLinesOfTheLast) {
  std::string big;
  for (int i = 0; i < 3000; ++i)
    big += R"({"run":"7-1","ticket":"t)" + std::to_string(i) +
           R"(","text":"\u4e2d"})"
           "\n";
  write(R"({"run":"7-1","ticket":"a"})"
        "\n"
        R"({"run":"7-1","ticket":"b"})"
        "\n");
  ASSERT_TRUE(scan_read().has_value());
  ASSERT_EQ(scan_.lines().size(), 2u);

  // The array as "ts" sends this line to the general reader, so the next read also has a parsed
  // value to drop, not just views into the buffer.
  write(R"({"run":"7-1","ticket":"c","ts":[1]})"
        "\n");
  ASSERT_TRUE(scan_read().has_value());
  ASSERT_EQ(scan_.lines().size(), 1u);
  EXPECT_EQ(pending_entry_key(scan_.lines()[0]), (InjectKey{"7-1", "c"}));

  // Far larger than the buffer of the earlier reads, so the scan has to replace it before it
  // reads.
  write(big);
  ASSERT_TRUE(scan_read().has_value());
  ASSERT_EQ(scan_.lines().size(), 3000u);
  EXPECT_EQ(pending_entry_key(scan_.lines()[2999]), (InjectKey{"7-1", "t2999"}));
  // Decoding the escape reads the quotes right around the viewed bytes, so this also checks that
  // the last line's view points into the new buffer.
  EXPECT_EQ(text_of(scan_.lines()[2999].text), "\xe4\xb8\xad");

  std::filesystem::remove(ledger());
  // A missing ledger counts as success. The lock file is a separate file, so taking the lock still
  // works.
  ASSERT_TRUE(scan_read().has_value());
  EXPECT_TRUE(scan_.lines().empty());
}

TEST_F(PendingLedgerScanTest, ALedgerThatCannotBeReadFailsWithItsCauseAndNoLines) {
  write(R"({"run":"7-1","ticket":"a"})"
        "\n");
  // Leaves one line in the scan, so that the empty result after the failure proves the old lines
  // were dropped.
  ASSERT_TRUE(scan_read().has_value());
  {
    platform::ScopedFaultPlan plan;
    // The fault hits the read after a successful open and ends with this block, so the FIFO and
    // folder cases below meet the real file system.
    plan.fail(platform::FileOp::Read, "pending-injects.jsonl", EIO);
    auto failed = scan_read();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(), "read pending ledger: " + base::os_error_text(EIO));
    EXPECT_TRUE(scan_.lines().empty());
  }

  // A FIFO fails at once instead of waiting for a writer; a folder is no ledger either.
  std::filesystem::remove(ledger());
  ASSERT_EQ(::mkfifo(ledger().c_str(), 0600), 0);
  auto fifo = scan_read();
  ASSERT_FALSE(fifo.has_value());
  // The non-blocking open of the FIFO succeeds; the check for a regular file is what refuses it,
  // with EINVAL.
  EXPECT_EQ(fifo.error().text(), "read pending ledger: " + base::os_error_text(EINVAL));

  std::filesystem::remove(ledger());
  std::filesystem::create_directory(ledger());
  // A folder can be opened for reading too, so its EISDIR comes from the file type check before
  // any byte is read.
  auto folder = scan_read();
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "read pending ledger: " + base::os_error_text(EISDIR));
}

}  // namespace
}  // namespace scrivlane::bridge
