#include "engines/model_catalogue.h"

#include <gtest/gtest.h>

#include "platform/testing/memory_secret_store.h"
#include "settings/api_keys.h"

namespace scrivlane::engines {
namespace {

using settings::AgentKind;

TEST(ModelCatalogueTest, FixedListAndKeyReads) {
  platform::testing::ScopedMemorySecretStore keys;
  const std::string service(settings::kKeychainService);

  auto claude = list_provider_models(AgentKind::ClaudeCode, "");
  ASSERT_TRUE(claude.has_value());
  ASSERT_EQ(claude->size(), 3u);
  const std::vector<std::string> efforts = {"low", "medium", "high", "xhigh", "max"};
  const char* ids[] = {"haiku", "sonnet", "opus"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ((*claude)[i], (settings::ProviderModel{ids[i], ids[i], efforts, ""}));
  EXPECT_EQ(keys->reads(), 0);

  auto no_key = list_provider_models(AgentKind::AnthropicApi, "");
  EXPECT_EQ(no_key.error(), ipc::V2CommandError::with_detail("read-failed", "no API key saved"));
  keys->put(service, "anthropic", "sk");
  EXPECT_EQ(list_provider_models(AgentKind::AnthropicApi, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "model listing for anthropic-api is not available yet"));
  EXPECT_EQ(
      list_provider_models(AgentKind::OpenaiCompatible, "http://localhost:1/v1").error(),
      ipc::V2CommandError::with_detail("read-failed", "model listing for openai-compatible is not available yet"));
  EXPECT_EQ(list_provider_models(AgentKind::Codex, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "model listing for codex is not available yet"));

  keys->fail_reads(platform::SecretStatus::failed(2, "bus gone"));
  EXPECT_EQ(list_provider_models(AgentKind::AnthropicApi, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "bus gone"));
  EXPECT_EQ(list_provider_models(AgentKind::OpenaiCompatible, "").error(),
            ipc::V2CommandError::with_detail("read-failed", "bus gone"));
  EXPECT_TRUE(list_provider_models(AgentKind::ClaudeCode, "").has_value());
}

}  // namespace
}  // namespace scrivlane::engines
