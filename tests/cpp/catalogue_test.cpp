/*
 * Pins the JSON text of the catalogue writers: a model spec alone, a whole catalogue and the list
 * of runtime models. Specs pass through one string helper and are compared as text, so a changed
 * key order or null rule shows at once. The catalogue with an entry in it is parsed back and
 * checked member by member instead.
 */
#include "providers/catalogue/catalogue.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"

using namespace drelvo::providers::catalogue;
using drelvo::core::Json;
using drelvo::core::JsonWriter;

namespace {

// The writer fills out by reference, so out is declared before it. The text is complete once
// write_model_spec returns, while w is still alive.
std::string spec_text(const ModelSpec& spec) {
  std::string out;
  JsonWriter w(out);
  write_model_spec(w, spec);
  return out;
}

}  // namespace

TEST(CatalogueWriter, ModelSpecOmitsWhatIsAbsent) {
  EXPECT_EQ(spec_text(ModelSpec{}),
            R"({"type":"Chat","limits":{},"modalities":{},"capabilities":{"tool_call":false,)"
            R"("structured_output":false,"temperature":false,"attachment":false},"source":"Kavrin"})");

  // The empty output list leaves no "output" key under modalities, and a cost with one price
  // writes that price alone. Reasoning mixes two rules: an unset mode or visibility is written as
  // null, while unset effort and budget members are left out.
  ModelSpec full;
  full.display_name = "GPT";
  full.type = ModelType::ImageGen;
  full.limits = {.context = 128000, .output = 4096, .input = 100};
  full.modalities = {.input = {Modality::Text, Modality::Pdf}, .output = {}};
  full.capabilities.tool_call = true;
  full.reasoning = ReasoningSpec{.supported = true};
  full.cost = ModelCost{.output = 2.0};
  full.source = CatalogueSource::ModelsDev;
  full.provider = "openai";
  full.raw = Json::parse(R"({"id":"x"})");
  EXPECT_EQ(spec_text(full),
            R"({"display_name":"GPT","type":"ImageGen","limits":{"context":128000,"output":4096,"input":100},)"
            R"("modalities":{"input":["Text","Pdf"]},"capabilities":{"tool_call":true,"structured_output":false,)"
            R"("temperature":false,"attachment":false},"reasoning":{"supported":true,"default_enabled":false,)"
            R"("mode":null,"interleaved":false,"visibility":null},"cost":{"output":2.0},"source":"ModelsDev",)"
            R"("provider":"openai","raw":{"id":"x"}})");
}

TEST(CatalogueWriter, ReasoningSpecKeyOrder) {
  ModelSpec spec;
  spec.reasoning = ReasoningSpec{.supported = true,
                                 .default_enabled = true,
                                 .mode = ReasoningMode::Toggle,
                                 .effort_default = "low",
                                 .effort_options = {"low", "high"},
                                 .budget_min = 64,
                                 .interleaved = true,
                                 .visibility = ReasoningVisibility::Omitted};
  // Only the reasoning object is searched for, so defaults elsewhere in the spec can change
  // without breaking this test.
  const std::string text = spec_text(spec);
  EXPECT_NE(text.find(R"("reasoning":{"supported":true,"default_enabled":true,"mode":"Toggle","effort_default":"low",)"
                      R"("effort_options":["low","high"],"budget_min":64,"interleaved":true,"visibility":"Omitted"})"),
            std::string::npos)
      << text;
}

TEST(CatalogueWriter, CatalogueAndRuntimeModels) {
  EXPECT_EQ(serialize_catalogue(Catalogue{}), R"({"updated_at":0,"specs":{}})");
  Catalogue c;
  c.updated_at = 17;
  c.specs["groq"]["llama"] = ModelSpec{};
  const Json back = Json::parse(serialize_catalogue(c));
  EXPECT_EQ(back["updated_at"], 17);
  EXPECT_EQ(back["specs"]["groq"]["llama"]["type"], "Chat");

  // An absent owner or creation time leaves no key, where a null might have been expected.
  EXPECT_EQ(serialize_runtime_models({}), "[]");
  EXPECT_EQ(serialize_runtime_models({{"a", std::nullopt, std::nullopt}, {"b", "me", 5}}),
            R"([{"id":"a"},{"id":"b","owned_by":"me","created":5}])");
}
