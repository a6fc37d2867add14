/*
 * Answers which models each agent kind offers, from a fixed list, a provider's HTTP endpoint or a
 * Codex server started for the question. The two HTTP kinds read a key, let fetch_model_list turn
 * the answer into JSON or a "read-failed" error, and pass it to models_of with the parser for that
 * provider. Codex takes the same last step for each page it gets from the child. Elements that a
 * parser cannot use are dropped, so one odd entry does not lose the list.
 */
#include "engines/model_catalogue.h"

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <fmt/format.h>

#include "base/utf.h"
#include "engines/codex_cli.h"
#include "engines/codex_client.h"
#include "engines/json_line_writer.h"
#include "engines/provider_http_client.h"
#include "settings/api_keys.h"

namespace scrivlane::engines {

namespace {

std::vector<settings::ProviderModel> claude_code_models() {
  const std::vector<std::string> efforts = {"low", "medium", "high", "xhigh", "max"};
  std::vector<settings::ProviderModel> models;
  for (const char* id : {"haiku", "sonnet", "opus"}) models.push_back({id, id, efforts, ""});
  return models;
}

// Read once per fetch, before the request is sent, so a change affects later fetches and not one
// already waiting.
std::atomic<int64_t> g_timeout_ms{20'000};

std::unexpected<ipc::V2CommandError> read_failed(std::string detail) {
  return std::unexpected(ipc::V2CommandError::with_detail("read-failed", std::move(detail)));
}

// Gives null for a non-object as well as for a missing name, so callers need not check the type
// first. The pointer reaches into v and must not outlive it.
const base::Json* member(const base::Json& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const base::Json& v, std::string_view name) {
  const base::Json* m = member(v, name);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// An answer without a "data" array gives an empty list, not an error. The order of the elements is
// kept.
template <class Parse>
std::vector<settings::ProviderModel> models_of(const base::Json& answer, Parse parse) {
  std::vector<settings::ProviderModel> models;
  const base::Json* data = member(answer, "data");
  if (data == nullptr || !data->is_array()) return models;
  for (const base::Json& element : *data) {
    if (auto model = parse(element)) models.push_back(std::move(*model));
  }
  return models;
}

std::string base_or(std::string_view base_url, std::string_view fallback) {
  return std::string(base_url.empty() ? fallback : base_url);
}

std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_codex_models() {
  auto program = resolve_cli(codex_cli_cache(), find_codex_cli());
  if (!program) return read_failed(program.error().text());
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  // The path returned on failure is empty, and the spawn still needs a folder.
  if (ec) folder = "/tmp";
  auto child = spawn_codex_app_server(*program, folder);
  if (!child) {
    // A program that moved or broke is probed again next time.
    forget_cli_path(codex_cli_cache(), *program);
    return read_failed(child.error().text());
  }
  // Starts as a success holding an empty list. Each failure below replaces it with an error, which
  // is what the test after the loop looks at.
  std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> result;
  {
    auto client = CodexClient::start(*child);
    if (!client) {
      // A program that could be spawned but failed the client's start is dropped from the cache
      // too.
      forget_cli_path(codex_cli_cache(), *program);
      result = read_failed(client.error());
    } else {
      std::vector<settings::ProviderModel> models;
      base::Json cursor = nullptr;
      // The page number doubles as the request id that the answer is awaited by. The first cursor
      // is null, each later one is the previous page's nextCursor, and a page without a string
      // there ends the loop. After page 10 the models gathered so far are returned.
      for (uint64_t page = 1; page <= 10; ++page) {
        base::Json request = {{"id", page}, {"method", "model/list"}, {"params", {{"cursor", cursor}}}};
        if (auto w = write_json_line(client->stdin_fd(), request); !w) {
          result = read_failed(w.error().text());
          break;
        }
        auto answer = client->wait_response(page);
        if (!answer) {
          result = read_failed(answer.error());
          break;
        }
        for (auto& m : models_of(*answer, parse_codex_models)) models.push_back(std::move(m));
        const base::Json* next = member(*answer, "nextCursor");
        if (next == nullptr || !next->is_string()) break;
        cursor = *next;
      }
      if (result) result = std::move(models);
    }
    // Reached on success and failure alike. The wait comes after the block, once the server has
    // been told to die and its input is closed, so that it does not wait on a server still
    // expecting requests.
    child->kill();
  }  // the client closes the server's input here
  (void)child->wait();
  return result;
}

class ProviderModelCatalogue final : public settings::ModelCatalogue {
 public:
  std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
      settings::AgentKind kind, std::string_view base_url) override {
    // Qualified, because the bare name would find this method and call itself without end.
    return engines::list_provider_models(kind, base_url);
  }
};

}  // namespace

std::chrono::milliseconds set_model_list_timeout_for_testing(std::chrono::milliseconds limit) {
  return std::chrono::milliseconds(g_timeout_ms.exchange(limit.count()));
}

std::expected<base::Json, ipc::V2CommandError> fetch_model_list(
    const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto client = provider_http_client({});
  if (!client) return read_failed(client.error().text());
  const std::chrono::milliseconds limit(g_timeout_ms.load());
  platform::HttpsRequest request{.url = url, .headers = headers, .head_timeout = limit, .body_timeout = limit};
  auto response = (*client)->send(request);
  if (!response) return read_failed("Request failed: " + response.error().text());
  bool truncated = false;
  auto body = response->read_all(kModelListLimit, &truncated);
  if (!body) return read_failed(body.error().text());
  // A failed answer is told by its status whatever its size: its message needs only the start of
  // the page (a character cut at the bound becomes U+FFFD).
  std::string text = base::is_valid_utf8(*body) ? std::move(*body) : base::utf8_lossy(*body);
  int status = response->status();
  if (status < 200 || status > 299) return read_failed(provider_error_message(status, text));
  // Tested before parsing, since a cut list would otherwise be reported as unreadable JSON.
  if (truncated) return read_failed("model list larger than 16 MiB");
  auto value = base::read_json_text(text);
  if (!value) return read_failed("unreadable model list: " + value.error().reason());
  return std::move(*value);
}

std::optional<settings::ProviderModel> parse_anthropic_models(const base::Json& element) {
  auto id = text_member(element, "id");
  if (!id) return std::nullopt;
  settings::ProviderModel model{*id, text_member(element, "display_name").value_or(*id), {}, ""};
  static constexpr std::string_view kLevels[] = {"low", "medium", "high", "xhigh", "max"};
  const base::Json* capabilities = member(element, "capabilities");
  const base::Json* effort = capabilities != nullptr ? member(*capabilities, "effort") : nullptr;
  // Without an effort object all five levels are offered; with one, a level needs "supported" to
  // be the boolean true. So {"high":{"supported":true},"low":{"supported":1}} gives just high, and
  // {} gives none. Walking kLevels keeps the order low to max whatever the order in the answer.
  for (std::string_view level : kLevels) {
    bool offered = true;
    if (effort != nullptr && effort->is_object()) {
      const base::Json* entry = member(*effort, level);
      const base::Json* supported = entry != nullptr ? member(*entry, "supported") : nullptr;
      offered = supported != nullptr && supported->is_boolean() && supported->get<bool>();
    }
    if (offered) model.efforts.emplace_back(level);
  }
  return model;
}

std::optional<settings::ProviderModel> parse_openai_models(const base::Json& element) {
  auto id = text_member(element, "id");
  if (!id) return std::nullopt;
  return settings::ProviderModel{*id, *id, {}, ""};
}

// A model is hidden only by the boolean true, so "hidden":1 keeps it. A missing display name falls
// back to the id and a missing default effort to empty text, while effort entries without a text
// level are dropped one by one.
std::optional<settings::ProviderModel> parse_codex_models(const base::Json& element) {
  const base::Json* hidden = member(element, "hidden");
  if (hidden != nullptr && hidden->is_boolean() && hidden->get<bool>()) return std::nullopt;
  auto id = text_member(element, "id");
  if (!id) return std::nullopt;
  settings::ProviderModel model{*id,
                                text_member(element, "displayName").value_or(*id),
                                {},
                                text_member(element, "defaultReasoningEffort").value_or("")};
  if (const base::Json* efforts = member(element, "supportedReasoningEfforts");
      efforts != nullptr && efforts->is_array()) {
    for (const base::Json& e : *efforts) {
      if (auto level = text_member(e, "reasoningEffort")) model.efforts.push_back(std::move(*level));
    }
  }
  return model;
}

std::expected<std::vector<settings::ProviderModel>, ipc::V2CommandError> list_provider_models(
    settings::AgentKind kind, std::string_view base_url) {
  switch (kind) {
    case settings::AgentKind::ClaudeCode:
      return claude_code_models();
    case settings::AgentKind::AnthropicApi: {
      auto key = settings::read_api_key(settings::ApiKeyProvider::Anthropic);
      // The outer result tells whether the key could be read, the inner one whether there is a
      // key.
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return std::unexpected(ipc::V2CommandError::with_detail("read-failed", "no API key saved"));
      std::string url = fmt::format("{}/v1/models?limit=100", base_or(base_url, kAnthropicDefaultBaseUrl));
      auto answer = fetch_model_list(url, {{"x-api-key", **key}, {"anthropic-version", "2023-06-01"}});
      if (!answer) return std::unexpected(std::move(answer.error()));
      return models_of(*answer, parse_anthropic_models);
    }
    case settings::AgentKind::OpenaiCompatible: {
      auto key = settings::read_api_key(settings::ApiKeyProvider::Openai);
      if (!key) return std::unexpected(std::move(key.error()));
      std::vector<std::pair<std::string, std::string>> headers;
      // A saved but empty key counts as no key, so no bare "Bearer " is sent.
      if (*key && !(*key)->empty()) headers.emplace_back("authorization", "Bearer " + **key);
      auto answer = fetch_model_list(fmt::format("{}/models", base_or(base_url, kOpenaiDefaultBaseUrl)), headers);
      if (!answer) return std::unexpected(std::move(answer.error()));
      auto models = models_of(*answer, parse_openai_models);
      // Byte order puts capitals first: b, ab, B, a become B, a, ab, b. Equal ids keep the
      // provider's order.
      std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
      return models;
    }
    case settings::AgentKind::Codex:
      break;
  }
  return list_codex_models();
}

std::shared_ptr<settings::ModelCatalogue> make_model_catalogue() { return std::make_shared<ProviderModelCatalogue>(); }

}  // namespace scrivlane::engines
