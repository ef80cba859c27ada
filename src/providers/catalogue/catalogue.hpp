// The records of the community model catalogue and of the models a provider
// lists at run time, with the writers of their JSON documents.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {
class JsonWriter;
}

namespace drelvo::providers::catalogue {

enum class ModelType : std::uint8_t { Chat, Completion, Embedding, Rerank, ImageGen, ImageEdit, Video, Audio, Other };
enum class Modality : std::uint8_t { Text, Image, Audio, Video, Pdf, Embedding, Score, Other };
enum class ReasoningMode : std::uint8_t { Budget, Effort, Level, Fixed, Mixed, Toggle, Other };
enum class ReasoningVisibility : std::uint8_t { Hidden, Summary, Full, Mixed, Omitted, Other };
enum class CatalogueSource : std::uint8_t { Kavrin, ModelsDev, Manual };

struct ModelLimits {
  std::optional<std::uint64_t> context;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> input;
};

struct ModelModalities {
  std::vector<Modality> input;
  std::vector<Modality> output;
};

struct ModelCapabilities {
  bool tool_call = false;
  bool structured_output = false;
  bool temperature = false;
  bool attachment = false;
};

struct ReasoningSpec {
  bool supported = false;
  bool default_enabled = false;
  std::optional<ReasoningMode> mode;
  std::optional<std::string> effort_default;
  std::vector<std::string> effort_options;
  std::optional<std::uint64_t> budget_min;
  bool interleaved = false;
  std::optional<ReasoningVisibility> visibility;
};

struct ModelCost {
  std::optional<double> input;
  std::optional<double> output;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
};

struct ModelSpec {
  std::optional<std::string> display_name;
  ModelType type = ModelType::Chat;
  ModelLimits limits;
  ModelModalities modalities;
  ModelCapabilities capabilities;
  std::optional<ReasoningSpec> reasoning;
  std::optional<ModelCost> cost;
  CatalogueSource source = CatalogueSource::Kavrin;
  std::optional<std::string> provider;
  std::optional<core::Json> raw;
};

// Service id to model id to spec; both levels unordered.
using ModelSpecMap = std::unordered_map<std::string, ModelSpec>;

struct Catalogue {
  std::uint64_t updated_at = 0;
  std::unordered_map<std::string, ModelSpecMap> specs;
};

// One model as a provider's models endpoint reports it.
struct RuntimeModel {
  std::string id;
  std::optional<std::string> owned_by;
  std::optional<std::uint64_t> created;

  bool operator==(const RuntimeModel&) const = default;
};

std::string_view model_type_name(ModelType v);
std::string_view modality_name(Modality v);
std::string_view reasoning_mode_name(ReasoningMode v);
std::string_view reasoning_visibility_name(ReasoningVisibility v);
std::string_view catalogue_source_name(CatalogueSource v);

void write_model_spec(core::JsonWriter& w, const ModelSpec& spec);
std::string serialize_catalogue(const Catalogue& catalogue);
void write_runtime_model(core::JsonWriter& w, const RuntimeModel& model);
// A JSON array of the models, in the given order.
std::string serialize_runtime_models(const std::vector<RuntimeModel>& models);

}  // namespace drelvo::providers::catalogue
