#include "providers/catalogue/catalogue_reader.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::catalogue {

using core::Json;

namespace {

// Catalogue provider ids whose service id is not their dashes made underscores,
// or that are pinned to it all the same.
constexpr std::pair<std::string_view, std::string_view> kProviderAliases[] = {
    {"fireworks-ai", "fireworks"},
    {"google-vertex", "vertex"},
    {"google-vertex-anthropic", "vertex"},
    {"amazon-bedrock", "bedrock"},
    {"azure-cognitive-services", "azure_ai"},
    {"moonshot-ai", "moonshot"},
    {"moonshot", "moonshot"},
    {"stepfun-ai", "stepfun"},
    {"siliconflow-com", "siliconflow"},
    {"tencent-tokenhub", "tencent_tokenhub"},
    {"alibaba-cn", "alibaba"},
    {"minimax-cn", "minimax"},
    {"xiaomi-token-plan-ams", "xiaomi"},
    {"xiaomi-token-plan-cn", "xiaomi"},
    {"xiaomi-token-plan-sgp", "xiaomi"},
    {"zhipuai", "zhipu"},
    {"zhipuai-coding-plan", "zhipu_coding_plan"},
    {"zai-coding-plan", "zai_coding_plan"},
    {"opencode-go", "opencode"},
    {"tencent-coding-plan", "tencent_coding_plan"},
    {"umans-ai-coding-plan", "umans_ai_coding_plan"},
    {"alibaba-coding-plan-cn", "alibaba_coding_plan_cn"},
    {"alibaba-coding-plan", "alibaba_coding_plan"},
    {"alibaba-token-plan-cn", "alibaba_token_plan_cn"},
    {"alibaba-token-plan", "alibaba_token_plan"},
    {"stepfun-ai-step-plan", "stepfun"},
    {"stepfun-step-plan", "stepfun"},
    {"minimax-cn-coding-plan", "minimax_coding_plan"},
    {"minimax-coding-plan", "minimax_coding_plan"},
    {"kimi-for-coding", "kimi"},
    {"cloudflare-ai-gateway", "cloudflare_ai_gateway"},
    {"cloudflare-workers-ai", "cloudflare_workers_ai"},
    {"google-pse", "google_pse"},
    {"model-oracle-ai", "model_oracle_ai"},
    {"regolo-ai", "regolo_ai"},
    {"sapphire-ai", "sapphire"},
    {"umans-ai", "umans_ai"},
    {"thinkingmachines", "thinkingmachines"},
};

template <class E>
struct NameOf {
  std::string_view name;
  E value;
};

constexpr NameOf<ModelType> kModelTypes[] = {
    {"chat", ModelType::Chat},           {"completion", ModelType::Completion},
    {"embedding", ModelType::Embedding}, {"rerank", ModelType::Rerank},
    {"reranker", ModelType::Rerank},     {"imageGeneration", ModelType::ImageGen},
    {"image-generation", ModelType::ImageGen}, {"image-edit", ModelType::ImageEdit},
    {"video", ModelType::Video},         {"audio", ModelType::Audio},
};
constexpr NameOf<Modality> kModalities[] = {
    {"text", Modality::Text},   {"image", Modality::Image},         {"audio", Modality::Audio},
    {"video", Modality::Video}, {"pdf", Modality::Pdf},             {"embedding", Modality::Embedding},
    {"score", Modality::Score},
};
constexpr NameOf<ReasoningMode> kReasoningModes[] = {
    {"budget", ReasoningMode::Budget}, {"effort", ReasoningMode::Effort}, {"level", ReasoningMode::Level},
    {"fixed", ReasoningMode::Fixed},   {"mixed", ReasoningMode::Mixed},   {"toggle", ReasoningMode::Toggle},
};
constexpr NameOf<ReasoningVisibility> kVisibilities[] = {
    {"hidden", ReasoningVisibility::Hidden}, {"summary", ReasoningVisibility::Summary},
    {"full", ReasoningVisibility::Full},     {"mixed", ReasoningVisibility::Mixed},
    {"omitted", ReasoningVisibility::Omitted},
};

// Any other string selects the enumeration's Other.
template <class E, std::size_t N>
E select(const NameOf<E> (&table)[N], std::string_view s) {
  for (const auto& e : table)
    if (e.name == s) return e.value;
  return E::Other;
}

const Json* member(const Json& object, std::string_view key) { return common::json_member(object, key); }

std::optional<std::string> string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool flag_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

template <class E, std::size_t N>
std::optional<E> enum_member(const Json& object, std::string_view key, const NameOf<E> (&table)[N]) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return select(table, v->get_ref<const std::string&>());
}

// Token limits: negative values give 0, fractions are cut toward zero and
// saturate at the largest 64-bit count.
std::optional<std::uint64_t> limit_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (v->is_number_float()) {
    const double d = std::trunc(v->get<double>());
    if (!(d > 0)) return 0;
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(d);
  }
  return std::nullopt;
}

std::optional<double> cost_of(const Json* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Only integers without fraction qualify as budgets.
std::optional<std::uint64_t> non_negative_integer(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t read_updated_at(const Json& document) {
  const Json* v = member(document, "updated_at");
  if (!v || !v->is_string()) return 0;
  std::string_view s = v->get_ref<const std::string&>();
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return value;
}

std::vector<Modality> modality_list(const Json& modalities, std::string_view key) {
  std::vector<Modality> out;
  const Json* list = member(modalities, key);
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list)
    if (auto m = parse_modality(e)) out.push_back(*m);
  return out;
}

std::optional<ReasoningSpec> read_reasoning(const Json& model) {
  ReasoningSpec spec;
  const Json* r = member(model, "reasoning");
  if (r && r->is_boolean()) spec.supported = r->get<bool>();
  else if (r) spec.supported = flag_member(*r, "supported");
  if (r) spec.default_enabled = flag_member(*r, "default");

  const Json* extra = member(model, "extra_capabilities");
  const Json* x = extra ? member(*extra, "reasoning") : nullptr;
  if (x) {
    spec.mode = enum_member(*x, "mode", kReasoningModes);
    spec.effort_default = string_member(*x, "effort");
    if (const Json* options = member(*x, "effort_options"); options && options->is_array())
      for (const auto& o : *options)
        if (o.is_string()) spec.effort_options.push_back(o.get<std::string>());
    spec.interleaved = flag_member(*x, "interleaved");
    spec.visibility = enum_member(*x, "visibility", kVisibilities);
    if (const Json* budget = member(*x, "budget")) spec.budget_min = non_negative_integer(member(*budget, "min"));
  }
  if (!spec.budget_min) {
    if (const Json* options = member(model, "reasoning_options"); options && options->is_array()) {
      for (const auto& o : *options) {
        const Json* type = member(o, "type");
        if (!type || *type != "budget_tokens") continue;
        if (auto min = non_negative_integer(member(o, "min"))) {
          spec.budget_min = min;
          break;
        }
      }
    }
  }

  const bool present = x || spec.supported || spec.mode || spec.effort_default || !spec.effort_options.empty() ||
                       spec.budget_min;
  if (!present) return std::nullopt;
  return spec;
}

ModelSpec read_model_spec(const Json& model) {
  ModelSpec spec;
  spec.display_name = string_member(model, "display_name");
  if (auto type = string_member(model, "type")) spec.type = select(kModelTypes, *type);
  if (const Json* limit = member(model, "limit")) {
    spec.limits.context = limit_of(member(*limit, "context"));
    spec.limits.output = limit_of(member(*limit, "output"));
    spec.limits.input = limit_of(member(*limit, "input"));
  }
  if (const Json* modalities = member(model, "modalities")) {
    spec.modalities.input = modality_list(*modalities, "input");
    spec.modalities.output = modality_list(*modalities, "output");
  }
  spec.capabilities.tool_call = flag_member(model, "tool_call");
  spec.capabilities.structured_output = flag_member(model, "structured_output");
  spec.capabilities.temperature = flag_member(model, "temperature");
  spec.capabilities.attachment = flag_member(model, "attachment");
  spec.reasoning = read_reasoning(model);
  if (const Json* cost = member(model, "cost"); cost && !cost->is_null()) {
    ModelCost c;
    c.input = cost_of(member(*cost, "input"));
    c.output = cost_of(member(*cost, "output"));
    c.cache_read = cost_of(member(*cost, "cache_read"));
    c.cache_write = cost_of(member(*cost, "cache_write"));
    spec.cost = c;
  }
  spec.source = CatalogueSource::Kavrin;
  spec.raw = model;
  return spec;
}

}  // namespace

std::string normalize_catalogue_provider_id(std::string_view id) {
  for (const auto& [alias, target] : kProviderAliases)
    if (alias == id) return std::string(target);
  std::string out(id);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

std::optional<Modality> parse_modality(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return select(kModalities, value.get_ref<const std::string&>());
}

Catalogue read_model_catalogue(const Json& document) {
  const Json* providers = member(document, "providers");
  if (!providers || !providers->is_object())
    throw core::CoreError::json_parse("get_model_specs: the catalogue has no `providers` object");

  Catalogue catalogue;
  catalogue.updated_at = read_updated_at(document);
  for (const auto& [provider_id, provider] : providers->items()) {
    const Json* models = member(provider, "models");
    if (!models || !models->is_array()) continue;
    auto& specs = catalogue.specs[normalize_catalogue_provider_id(provider_id)];
    for (const auto& model : *models) {
      auto id = string_member(model, "id");
      if (!id) continue;
      specs.insert_or_assign(std::move(*id), read_model_spec(model));
    }
  }
  return catalogue;
}

}  // namespace drelvo::providers::catalogue
