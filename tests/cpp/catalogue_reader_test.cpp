#include "providers/catalogue/catalogue_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::catalogue;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;
using drelvo::core::Json;

namespace {

// A catalogue holding one model object under provider "p".
ModelSpec one_model(const char* model_json) {
  const Json doc = {{"providers", {{"p", {{"models", Json::array({Json::parse(model_json)})}}}}}};
  const Catalogue c = read_model_catalogue(doc);
  return c.specs.at("p").at(Json::parse(model_json)["id"].get<std::string>());
}

}  // namespace

TEST(CatalogueReader, DocumentShape) {
  EXPECT_EQ(read_model_catalogue(Json::parse(R"({"providers":{}})")).specs.size(), 0u);
  for (const char* bad : {R"({"providers":[]})", R"({})", "[]", R"({"providers":null})"}) {
    try {
      read_model_catalogue(Json::parse(bad));
      ADD_FAILURE() << bad;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), CoreErrorKind::JsonParse);
      EXPECT_EQ(e.text(), "get_model_specs: the catalogue has no `providers` object");
    }
  }

  struct Case {
    const char* updated_at;
    std::uint64_t want;
  } cases[] = {{R"("1700000000")", 1700000000}, {R"("+42")", 42}, {"1700000000", 0}, {R"("2026-01-01")", 0},
               {R"("18446744073709551616")", 0}, {R"("")", 0}, {R"("+")", 0}, {R"(" 5")", 0}};
  for (const auto& c : cases) {
    const Json doc = Json::parse(std::string(R"({"providers":{},"updated_at":)") + c.updated_at + "}");
    EXPECT_EQ(read_model_catalogue(doc).updated_at, c.want) << c.updated_at;
  }
}

TEST(CatalogueReader, ProvidersAndModels) {
  const Json doc = Json::parse(R"({"providers":{
    "google-vertex":{"models":[{"id":"gemini","display_name":"first"},{"id":5},{"name":"x"}]},
    "google-vertex-anthropic":{"models":[{"id":"gemini","display_name":"second"},{"id":"claude"}]},
    "no-models":{"name":"x"},
    "bad-models":{"models":{}},
    "my-new-thing":{"models":[{"id":"m"}]},
    "kimi-for-coding":{"models":[]}
  }})");
  const Catalogue c = read_model_catalogue(doc);
  ASSERT_EQ(c.specs.size(), 3u);
  const auto& vertex = c.specs.at("vertex");
  EXPECT_EQ(vertex.size(), 2u);
  EXPECT_EQ(vertex.at("gemini").display_name, "second");
  EXPECT_EQ(c.specs.at("my_new_thing").size(), 1u);
  EXPECT_EQ(c.specs.at("kimi").size(), 0u);
  EXPECT_EQ(vertex.at("claude").raw, Json::parse(R"({"id":"claude"})"));
  EXPECT_EQ(vertex.at("claude").source, CatalogueSource::Kavrin);

  EXPECT_EQ(normalize_catalogue_provider_id("moonshot-ai"), "moonshot");
  EXPECT_EQ(normalize_catalogue_provider_id("minimax-cn-coding-plan"), "minimax_coding_plan");
  EXPECT_EQ(normalize_catalogue_provider_id("a-b-c"), "a_b_c");
  EXPECT_EQ(normalize_catalogue_provider_id("Fireworks-AI"), "Fireworks_AI");
}

TEST(CatalogueReader, ModelFields) {
  const ModelSpec s = one_model(R"({"id":"m","type":"reranker","limit":{"context":7.9,"output":-5,"input":"9"},
    "modalities":{"input":["text",3,"hologram"]},"tool_call":true,"temperature":"yes",
    "cost":{"input":1,"output":"2","cache_read":0.5}})");
  EXPECT_EQ(s.type, ModelType::Rerank);
  EXPECT_EQ(s.limits.context, 7u);
  EXPECT_EQ(s.limits.output, 0u);
  EXPECT_EQ(s.limits.input, std::nullopt);
  EXPECT_EQ(s.modalities.input, (std::vector<Modality>{Modality::Text, Modality::Other}));
  EXPECT_TRUE(s.modalities.output.empty());
  EXPECT_TRUE(s.capabilities.tool_call);
  EXPECT_FALSE(s.capabilities.temperature);
  ASSERT_TRUE(s.cost);
  EXPECT_EQ(s.cost->input, 1.0);
  EXPECT_EQ(s.cost->output, std::nullopt);
  EXPECT_EQ(s.cost->cache_read, 0.5);
  EXPECT_EQ(s.reasoning, std::nullopt);

  EXPECT_EQ(one_model(R"({"id":"m","limit":{"context":1e30}})").limits.context, UINT64_MAX);
  EXPECT_EQ(one_model(R"({"id":"m","type":"Chat"})").type, ModelType::Other);
  EXPECT_EQ(one_model(R"({"id":"m","type":7})").type, ModelType::Chat);
  EXPECT_EQ(one_model(R"({"id":"m","cost":null})").cost, std::nullopt);
}

TEST(CatalogueReader, ReasoningRules) {
  const auto r = [](const char* json) { return one_model(json).reasoning; };

  auto plain = r(R"({"id":"m","reasoning":true})");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->supported);
  EXPECT_FALSE(plain->default_enabled);
  EXPECT_EQ(plain->mode, std::nullopt);
  EXPECT_TRUE(plain->effort_options.empty());

  EXPECT_EQ(r(R"({"id":"m","reasoning":{"supported":false,"default":true}})"), std::nullopt);

  auto empty_x = r(R"({"id":"m","extra_capabilities":{"reasoning":{}}})");
  ASSERT_TRUE(empty_x);
  EXPECT_FALSE(empty_x->supported);
  EXPECT_EQ(empty_x->visibility, std::nullopt);

  auto full = r(R"({"id":"m","reasoning":{"supported":true,"default":true},"extra_capabilities":{"reasoning":
    {"mode":"effort","effort":"low","effort_options":["low",1,"high"],"interleaved":true,"visibility":"secret",
     "budget":{"min":128}}},"reasoning_options":[{"type":"budget_tokens","min":64}]})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->default_enabled);
  EXPECT_EQ(full->mode, ReasoningMode::Effort);
  EXPECT_EQ(full->effort_default, "low");
  EXPECT_EQ(full->effort_options, (std::vector<std::string>{"low", "high"}));
  EXPECT_TRUE(full->interleaved);
  EXPECT_EQ(full->visibility, ReasoningVisibility::Other);
  EXPECT_EQ(full->budget_min, 128u);

  auto from_options = r(R"({"id":"m","reasoning_options":[{"type":"budget_tokens","min":64.0},
    {"type":"effort"},{"type":"budget_tokens","min":64},{"type":"budget_tokens","min":32}]})");
  ASSERT_TRUE(from_options);
  EXPECT_FALSE(from_options->supported);
  EXPECT_EQ(from_options->budget_min, 64u);
  EXPECT_EQ(r(R"({"id":"m","reasoning_options":[{"type":"budget_tokens","min":64.0}]})"), std::nullopt);
}
