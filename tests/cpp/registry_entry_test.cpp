#include "providers/registry/registry_entry.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::registry;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;

namespace {

std::string load_error(const std::string& text) {
  try {
    parse_registry_document(text);
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), CoreErrorKind::Other);
    return e.display();
  }
  return "ok";
}

const RegistryEntry& builtin(std::string_view name) {
  for (const auto& e : builtin_registry())
    if (e.name == name) return e;
  throw std::runtime_error("no entry " + std::string(name));
}

}  // namespace

TEST(RegistryDocument, EmbeddedDocumentLoads) {
  const auto& entries = builtin_registry();
  ASSERT_EQ(entries.size(), 251u);
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].name, entries[i].name);

  EXPECT_EQ(builtin("deepseek").env_var, "DEEPSEEK_API_KEY");
  const auto& groq = builtin("groq").profile;
  EXPECT_FALSE(groq.supports_top_k);
  EXPECT_TRUE(groq.supports_tools);
  EXPECT_EQ(groq.max_tokens_key, "max_completion_tokens");
  EXPECT_EQ(groq.stream_usage_key, "x_groq");
  EXPECT_EQ(builtin("stepfun").profile.max_tokens_key, "max_tokens");
  EXPECT_EQ(builtin("abacus").profile, drelvo::providers::openai::ProviderProfile{});
  EXPECT_TRUE(builtin("cortecs").base_url.ends_with("/"));
  EXPECT_TRUE(builtin("lemonade").base_url.starts_with("http://"));
  EXPECT_NE(builtin("cloudflare").base_url.find('{'), std::string::npos);

  std::size_t shared_ark = 0;
  for (const auto& e : entries) shared_ark += e.env_var == "ARK_API_KEY";
  EXPECT_EQ(shared_ark, 3u);
}

TEST(RegistryDocument, LoadFailures) {
  const std::string good = R"({"name":"a","display":"A","base_url":"https://a","env_var":"A_KEY"})";
  EXPECT_EQ(load_error("[" + good + "]"), "ok");
  EXPECT_EQ(load_error("[" + good + "]  \n"), "ok");

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"[" + good + "] x",
       "provider_registry.json is invalid: trailing characters at line 1 column 71 \u2014 regenerate with "
       "scripts/gen_provider_registry"},
      {R"([{"name":"a","display":"A","base_url":"https://a"}])",
       "provider_registry.json is invalid: missing field `env_var` at line 1 column 50 \u2014 regenerate with "
       "scripts/gen_provider_registry"},
      {R"([{"name":"a","display":"A","base_url":"https://a","env_var":"K","profile":{"supports_tools":null}}])",
       "provider_registry.json is invalid: invalid type: null, expected a boolean at line 1 column 96 \u2014 "
       "regenerate with scripts/gen_provider_registry"},
      {"[5]",
       "provider_registry.json is invalid: invalid type: integer `5`, expected struct RegistryEntry at line 1 "
       "column 2 \u2014 regenerate with scripts/gen_provider_registry"},
      {R"([{"name":"","display":"","base_url":"","env_var":""}])", "registry entry missing name"},
      {"[" + good + R"(,{"name":"b","display":"B","base_url":"","env_var":""}])", "registry entry 'b' missing base_url"},
      {R"([{"name":"b","display":"","base_url":"","env_var":""}])", "registry entry 'b' missing display"},
      {R"([{"name":"b","display":"B","base_url":"u","env_var":""}])", "registry entry 'b' missing env_var"},
  };
  for (const auto& c : cases) EXPECT_EQ(load_error(c.text), c.error) << c.text;
}
