/*
 * Checks the texts made from failed provider answers with a table of bodies, and the user agent by
 * the header that a loopback server received.
 */
#include "engines/provider_http_client.h"

#include <gtest/gtest.h>

#include "platform/testing/loopback_http_server.h"

namespace scrivlane::engines {
namespace {

TEST(ProviderErrorMessageTest, Cases) {
  std::string page = "<html>" + std::string(9994, 'x');  // 10,000 characters
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The 502 body starts with two spaces, which count towards the 400 characters and are then
  // trimmed, so 398 characters of the page remain.
  const Case cases[] = {
      {401, R"({"error":{"message":"  bad key "}})", "HTTP 401: bad key"},
      {529, R"({"error":{"message":"Overloaded"}})", "HTTP 529: Overloaded"},
      {404, R"({"message":"Not Found"})", "HTTP 404: Not Found"},
      {400, R"({"error":"text, not an object"})", R"(HTTP 400: {"error":"text, not an object"})"},
      {400, R"({"error":{"message":3},"message":"top"})", "HTTP 400: top"},
      {502, "  " + page, "HTTP 502: " + page.substr(0, 398)},
      {500, R"({"error":{"message":" \n\t "}})", "HTTP 500: "},
      {503, "", "HTTP 503: "},
  };
  // The label is cut to 40 bytes to keep the long page out of it.
  for (const Case& c : cases) EXPECT_EQ(provider_error_message(c.status, c.body), c.expected) << c.body.substr(0, 40);
}

TEST(ProviderHttpClientTest, EveryRequestCarriesTheUserAgent) {
  platform::testing::LoopbackHttpServer server;
  server.add(platform::testing::ScriptedAnswer::text(200, "{}"));
  // A user agent the caller sets is replaced.
  auto client = provider_http_client({.user_agent = "other"});
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->send({.url = server.base_url() + "/v1/models"}));
  // The version is written out, so this line has to change together with base::kAppVersion.
  EXPECT_EQ(server.requests().at(0).header("user-agent"), "Scrivlane/0.16.0");
}

}  // namespace
}  // namespace scrivlane::engines
