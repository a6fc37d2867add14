#include "platform/shell/shell_driver.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/text_buffer_pool.h"

namespace scrivlane::platform {
namespace {

// A long answer goes out framed, byte for byte, from the buffer its command wrote it into, and
// that buffer is kept for the next long text once written; the lines around it keep their order
// and bytes.
TEST(LineWriter, WritesALongAnswerFromItsOwnBufferAndKeepsTheBufferForTheNext) {
  for (int i = 0; i < 8; ++i) (void)base::take_text_buffer(1);  // what earlier tests left
  std::ostringstream out;
  const char* answer_memory = nullptr;
  const std::string value = "\"" + std::string(base::kPooledTextBytes * 2, 'x') + "\"";
  {
    auto writer = LineWriter::start(out);
    ASSERT_TRUE(writer.has_value());
    HeadlessShell shell([w = writer->get()](OutputLine line) { w->write(std::move(line)); }, 0);
    shell.set_invoke_handler([&](Shell& app, Invocation&& inv) {
      std::string text = value;
      answer_memory = text.data();
      inv.responder.resolve_text(std::move(text));
      (void)app.emit("v2-event", R"({"eventSeq":1})");
      return true;
    });
    ASSERT_FALSE(drive_line(shell, R"({"type":"invoke","id":[7],"cmd":"long"})").has_value());
    ASSERT_FALSE(drive_line(shell, R"({"type":"exit"})").has_value());
    EXPECT_EQ(shell.run(nullptr), 0);
    (*writer)->flush();
  }
  EXPECT_EQ(out.str(), R"({"type":"ready"})"
                       "\n"
                       R"({"type":"response","id":[7],"ok":true,"value":)" +
                           value +
                           "}\n"
                           R"({"type":"event","name":"v2-event","frame":{"eventSeq":1}})"
                           "\n"
                           R"({"code":0,"type":"exit"})"
                           "\n");
  EXPECT_EQ(base::take_text_buffer(value.size()).data(), answer_memory);
}

// A sink that takes whole texts gets each line joined.
TEST(LineWriter, AStringSinkGetsTheWholeLine) {
  std::vector<std::string> lines;
  HeadlessShell shell([&](std::string line) { lines.push_back(std::move(line)); }, 0);
  shell.report(OutputLine("{\"a\":", "[1,2]", "}"));
  shell.report(std::string("{}"));
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"a":[1,2]})", "{}"}));
}

}  // namespace
}  // namespace scrivlane::platform
