#include "python/composite_factories.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config/moa_config.hpp"
#include "core/config/router_config.hpp"
#include "core/generate/moa_model.hpp"
#include "core/generate/router_model.hpp"
#include "core/replay/mock_replay_model.hpp"
#include "python/json_arguments.hpp"
#include "python/model_class.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

std::vector<core::LanguageModelPtr> language_models(const std::vector<ModelContents*>& models) {
  std::vector<core::LanguageModelPtr> out;
  out.reserve(models.size());
  for (const ModelContents* m : models) out.push_back(m->model);
  return out;
}

PyRef mock_replay(Call& call) {
  const std::string text = call.str(0);
  return new_model(core::make_mock_replay_model(text));
}

PyRef router(Call& call) {
  const std::vector<ModelContents*> models = instances_arg<ModelClass>(call, 0);
  const std::optional<std::string> config_text = call.optional_str(1);
  if (models.empty()) throw CoreError::invalid_argument("router: models must be non-empty");
  std::vector<core::LanguageModelPtr> children = language_models(models);
  std::optional<core::RouterFfiConfig> config;
  if (!is_no_options_text(config_text))
    config = read_config_text<core::RouterFfiConfig>(*config_text, "router config_json: ");
  const core::RouterSettings settings = core::router_settings(config, children.size());
  return new_model(core::make_router_model(std::move(children), settings));
}

PyRef moa(Call& call) {
  const std::vector<ModelContents*> references = instances_arg<ModelClass>(call, 0);
  const ModelContents& aggregator = instance_arg<ModelClass>(call, 1);
  const std::optional<std::string> config_text = call.optional_str(2);
  core::MoaConfig config = is_no_options_text(config_text)
                               ? core::default_moa_config()
                               : read_config_text<core::MoaConfig>(*config_text, "moa config_json: ");
  return new_model(
      std::make_shared<const core::MoaModel>(language_models(references), aggregator.model, std::move(config)));
}

}  // namespace

constexpr FunctionDef kMockReplay{
    "mock_replay",
    "mock_replay(recordings_jsonl)\n--\n\n"
    "A model that answers from recordings instead of a service: the text of a\n"
    "recordings file (JSON lines, as `init_recording` writes them). Each call\n"
    "gets the recorded answer whose prompt is closest to its own; nothing is\n"
    "sent over the network. Raises InvalidArgumentError naming a line that is\n"
    "not a recording.",
    mock_replay};

constexpr FunctionDef kRouter{
    "router",
    "router(models, config_json=None)\n--\n\n"
    "A model that sends each call to one of `models`: the first, or with\n"
    "\"weighted\" the one of highest weight. With \"fallback\": \"on_error\" (the\n"
    "default) a blocking call that fails is tried on the others in turn; a\n"
    "stream never falls back. When every model fails, the last error is\n"
    "raised with the earlier ones in its text. `models` must not be empty.\n"
    "\n"
    "`config_json` (optional): {\"router\": \"rule\" | \"weighted\", \"weights\": [...]\n"
    "(one per model), \"fallback\": \"on_error\" | \"none\", \"provider_name\": ...,\n"
    "\"model_id\": ...}. An unknown member or value raises InvalidArgumentError.",
    router};

constexpr FunctionDef kMoa{
    "moa",
    "moa(references, aggregator, config_json=None)\n--\n\n"
    "A mixture of agents: every reference model answers the call in parallel,\n"
    "then `aggregator` writes the final answer from theirs. With no\n"
    "references the aggregator answers alone.\n"
    "\n"
    "`config_json` (optional): {\"provider_name\", \"model_id\",\n"
    "\"aggregator_instructions\", \"strip_reference_tools\", \"fail_mode\":\n"
    "\"best_effort\" | \"fail_fast\"}. An unknown member or value raises\n"
    "InvalidArgumentError. When every reference fails, the error names each\n"
    "reference's failure.",
    moa};

}  // namespace drelvo::python
