#include "providers/catalogue/catalogue.hpp"

#include <nlohmann/json.hpp>

#include "core/json/json_writer.hpp"

namespace drelvo::providers::catalogue {

using core::IfAbsent;
using core::JsonWriter;

namespace {

constexpr std::string_view kModelTypeNames[] = {"Chat",     "Completion", "Embedding", "Rerank", "ImageGen",
                                                "ImageEdit", "Video",      "Audio",     "Other"};
constexpr std::string_view kModalityNames[] = {"Text", "Image", "Audio", "Video", "Pdf", "Embedding", "Score", "Other"};
constexpr std::string_view kReasoningModeNames[] = {"Budget", "Effort", "Level", "Fixed", "Mixed", "Toggle", "Other"};
constexpr std::string_view kVisibilityNames[] = {"Hidden", "Summary", "Full", "Mixed", "Omitted", "Other"};
constexpr std::string_view kSourceNames[] = {"Kavrin", "ModelsDev", "Manual"};

void write_modalities(JsonWriter& w, std::string_view key, const std::vector<Modality>& list) {
  if (list.empty()) return;
  w.key(key).begin_array();
  for (Modality m : list) w.string(modality_name(m));
  w.end_array();
}

void write_reasoning(JsonWriter& w, const ReasoningSpec& r) {
  w.begin_object();
  w.member("supported", r.supported);
  w.member("default_enabled", r.default_enabled);
  w.key("mode");
  if (r.mode) w.string(reasoning_mode_name(*r.mode));
  else w.null();
  w.member("effort_default", r.effort_default, IfAbsent::Omit);
  if (!r.effort_options.empty()) {
    w.key("effort_options").begin_array();
    for (const auto& e : r.effort_options) w.string(e);
    w.end_array();
  }
  w.member("budget_min", r.budget_min, IfAbsent::Omit);
  w.member("interleaved", r.interleaved);
  w.key("visibility");
  if (r.visibility) w.string(reasoning_visibility_name(*r.visibility));
  else w.null();
  w.end_object();
}

}  // namespace

std::string_view model_type_name(ModelType v) { return kModelTypeNames[static_cast<std::size_t>(v)]; }
std::string_view modality_name(Modality v) { return kModalityNames[static_cast<std::size_t>(v)]; }
std::string_view reasoning_mode_name(ReasoningMode v) { return kReasoningModeNames[static_cast<std::size_t>(v)]; }
std::string_view reasoning_visibility_name(ReasoningVisibility v) {
  return kVisibilityNames[static_cast<std::size_t>(v)];
}
std::string_view catalogue_source_name(CatalogueSource v) { return kSourceNames[static_cast<std::size_t>(v)]; }

void write_model_spec(JsonWriter& w, const ModelSpec& spec) {
  w.begin_object();
  w.member("display_name", spec.display_name, IfAbsent::Omit);
  w.member("type", model_type_name(spec.type));

  w.key("limits").begin_object();
  w.member("context", spec.limits.context, IfAbsent::Omit);
  w.member("output", spec.limits.output, IfAbsent::Omit);
  w.member("input", spec.limits.input, IfAbsent::Omit);
  w.end_object();

  w.key("modalities").begin_object();
  write_modalities(w, "input", spec.modalities.input);
  write_modalities(w, "output", spec.modalities.output);
  w.end_object();

  const auto& caps = spec.capabilities;
  w.key("capabilities").begin_object();
  w.member("tool_call", caps.tool_call);
  w.member("structured_output", caps.structured_output);
  w.member("temperature", caps.temperature);
  w.member("attachment", caps.attachment);
  w.end_object();

  if (spec.reasoning) {
    w.key("reasoning");
    write_reasoning(w, *spec.reasoning);
  }
  if (spec.cost) {
    w.key("cost").begin_object();
    w.member("input", spec.cost->input, IfAbsent::Omit);
    w.member("output", spec.cost->output, IfAbsent::Omit);
    w.member("cache_read", spec.cost->cache_read, IfAbsent::Omit);
    w.member("cache_write", spec.cost->cache_write, IfAbsent::Omit);
    w.end_object();
  }
  w.member("source", catalogue_source_name(spec.source));
  w.member("provider", spec.provider, IfAbsent::Omit);
  w.member("raw", spec.raw, IfAbsent::Omit);
  w.end_object();
}

std::string serialize_catalogue(const Catalogue& catalogue) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("updated_at", catalogue.updated_at);
  w.key("specs").begin_object();
  for (const auto& [provider, models] : catalogue.specs) {
    w.key(provider).begin_object();
    for (const auto& [model_id, spec] : models) {
      w.key(model_id);
      write_model_spec(w, spec);
    }
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return out;
}

void write_runtime_model(JsonWriter& w, const RuntimeModel& model) {
  w.begin_object();
  w.member("id", model.id);
  w.member("owned_by", model.owned_by, IfAbsent::Omit);
  w.member("created", model.created, IfAbsent::Omit);
  w.end_object();
}

std::string serialize_runtime_models(const std::vector<RuntimeModel>& models) {
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& m : models) write_runtime_model(w, m);
  w.end_array();
  return out;
}

}  // namespace drelvo::providers::catalogue
