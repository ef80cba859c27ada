#include "python/model_factories.hpp"

#include "providers/anthropic/model.hpp"
#include "providers/anthropic/settings.hpp"
#include "providers/azure/model.hpp"
#include "providers/bedrock/model.hpp"
#include "providers/cohere/chat_model.hpp"
#include "providers/cohere/settings.hpp"
#include "providers/google/model.hpp"
#include "providers/mistral/model.hpp"
#include "providers/mistral/settings.hpp"
#include "providers/openai/config.hpp"
#include "providers/openai/model.hpp"
#include "providers/registry/registry.hpp"
#include "providers/vertex/model.hpp"
#include "providers/xai/model.hpp"
#include "python/json_arguments.hpp"
#include "python/model_class.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

const core::ProviderOptions* or_null(const std::optional<core::ProviderOptions>& options) {
  return options ? &*options : nullptr;
}

PyRef openai(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto config = providers::openai::openai_compat_config_new(std::move(api_key));
  if (base_url) config = providers::openai::openai_compat_config_with_base_url(std::move(config), *base_url);
  return new_model(providers::openai::openai_chat_model(config, std::move(model_id)));
}

PyRef anthropic(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto settings = providers::anthropic::anthropic_settings_new(std::move(api_key));
  if (base_url) settings = providers::anthropic::anthropic_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::anthropic::anthropic_messages_model(settings, std::move(model_id)));
}

PyRef anthropic_aws(Call& call) {
  std::string api_key = call.str(0);
  const std::string region = call.str(1);
  std::string model_id = call.str(2);
  const std::optional<std::string> base_url = call.optional_str(3);
  auto settings = providers::anthropic::anthropic_aws_settings_new(std::move(api_key), region);
  if (base_url) settings = providers::anthropic::anthropic_aws_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::anthropic::new_anthropic_aws_model(settings, std::move(model_id)));
}

PyRef deepseek(Call& call) {
  const std::string api_key = call.str(0);
  const std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  const auto options = provider_options_of(std::nullopt, base_url);
  return new_model(providers::registry::registry_language_model("deepseek", api_key, model_id, or_null(options)));
}

PyRef cohere(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto settings = providers::cohere::cohere_settings_new(std::move(api_key));
  if (base_url) settings = providers::cohere::cohere_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::cohere::cohere_chat_model(settings, std::move(model_id)));
}

PyRef mistral(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto settings = providers::mistral::mistral_settings_new(std::move(api_key));
  if (base_url) settings = providers::mistral::mistral_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::mistral::new_mistral_model(settings, std::move(model_id)));
}

PyRef xai(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto config = providers::xai::xai_config_new(std::move(api_key));
  if (base_url) config = providers::openai::openai_compat_config_with_base_url(std::move(config), *base_url);
  return new_model(providers::xai::xai_chat_model(config, std::move(model_id)));
}

PyRef bedrock(Call& call) {
  std::string access_key_id = call.str(0);
  std::string secret_access_key = call.str(1);
  std::string region = call.str(2);
  std::string model_id = call.str(3);
  const std::optional<std::string> base_url = call.optional_str(4);
  auto settings = providers::bedrock::bedrock_settings_new(std::move(access_key_id), std::move(secret_access_key),
                                                           std::move(region));
  if (base_url) settings = providers::bedrock::bedrock_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::bedrock::bedrock_chat_model(settings, std::move(model_id)));
}

PyRef google(Call& call) {
  std::string api_key = call.str(0);
  std::string model_id = call.str(1);
  const std::optional<std::string> base_url = call.optional_str(2);
  auto settings = providers::google::google_settings_new(std::move(api_key));
  if (base_url) settings = providers::google::google_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::google::new_google_language_model(settings, std::move(model_id)));
}

PyRef vertex(Call& call) {
  std::string access_token = call.str(0);
  std::string project = call.str(1);
  std::string location = call.str(2);
  std::string model_id = call.str(3);
  const std::optional<std::string> base_url = call.optional_str(4);
  auto settings =
      providers::vertex::vertex_settings_new(std::move(access_token), std::move(project), std::move(location));
  if (base_url) settings = providers::vertex::vertex_settings_with_base_url(std::move(settings), *base_url);
  return new_model(providers::vertex::new_vertex_model(settings, std::move(model_id)));
}

PyRef azure(Call& call) {
  std::string api_key = call.str(0);
  std::string resource_name = call.str(1);
  std::string deployment = call.str(2);
  std::optional<std::string> api_version = call.optional_str(3);
  const std::optional<std::string> base_url = call.optional_str(4);
  const auto settings = providers::azure::build_azure_settings(std::move(api_key), std::move(resource_name),
                                                                std::move(api_version), base_url);
  return new_model(providers::azure::new_azure_model(settings, std::move(deployment)));
}

PyRef provider(Call& call) {
  const std::string name = call.str(0);
  const std::optional<std::string> api_key = call.optional_str(1);
  const std::string model_id = call.str(2);
  const std::optional<std::string> base_url = call.optional_str(3);
  const std::optional<std::string> config_json = call.optional_str(4);
  const auto options = provider_options_of(config_json, base_url);
  return new_model(providers::registry::registry_language_model(name, api_key, model_id, or_null(options)));
}

}  // namespace

std::optional<core::ProviderOptions> provider_options_of(const std::optional<std::string>& config_json,
                                                         const std::optional<std::string>& base_url) {
  std::optional<core::ProviderOptions> options;
  if (!is_no_options_text(config_json)) options = read_config_text<core::ProviderOptions>(*config_json, "invalid config: ");
  if (base_url) {
    if (!options) options.emplace();
    options->base_url = *base_url;
  }
  return options;
}

constexpr FunctionDef kOpenai{"openai",
                              "openai(api_key, model_id, base_url=None)\n--\n\n"
                              "A model on the OpenAI Chat Completions service, or, with `base_url`, on\n"
                              "any service compatible with it.",
                              openai};

constexpr FunctionDef kAnthropic{"anthropic",
                                 "anthropic(api_key, model_id, base_url=None)\n--\n\n"
                                 "A model on the Anthropic Messages service.",
                                 anthropic};

constexpr FunctionDef kCohere{"cohere",
                              "cohere(api_key, model_id, base_url=None)\n--\n\n"
                              "A model on the Cohere chat service.",
                              cohere};

constexpr FunctionDef kAnthropicAws{"anthropic_aws",
                                    "anthropic_aws(api_key, region, model_id, base_url=None)\n--\n\n"
                                    "An Anthropic model served on AWS, with an API key and a region.",
                                    anthropic_aws};

constexpr FunctionDef kDeepseek{"deepseek",
                                "deepseek(api_key, model_id, base_url=None)\n--\n\n"
                                "A model on the DeepSeek service (from the built-in registry).",
                                deepseek};

constexpr FunctionDef kMistral{"mistral",
                               "mistral(api_key, model_id, base_url=None)\n--\n\n"
                               "A model on the Mistral chat service.",
                               mistral};

constexpr FunctionDef kXai{"xai",
                           "xai(api_key, model_id, base_url=None)\n--\n\n"
                           "A model on the xAI service.",
                           xai};

constexpr FunctionDef kBedrock{"bedrock",
                               "bedrock(access_key_id, secret_access_key, region, model_id, base_url=None)\n--\n\n"
                               "A model on Amazon Bedrock's Converse API, with requests signed by the\n"
                               "AWS credentials given.",
                               bedrock};

constexpr FunctionDef kGoogle{"google",
                              "google(api_key, model_id, base_url=None)\n--\n\n"
                              "A Gemini model on Google's own `generateContent` API.",
                              google};

constexpr FunctionDef kVertex{"vertex",
                              "vertex(access_token, project, location, model_id, base_url=None)\n--\n\n"
                              "A Gemini model on Google Cloud's Vertex AI, with a Google Cloud access\n"
                              "token.",
                              vertex};

constexpr FunctionDef kAzure{"azure",
                             "azure(api_key, resource_name, deployment, api_version=None, base_url=None)\n--\n\n"
                             "A model on Azure OpenAI, by resource name and deployment.\n"
                             "\n"
                             "The deployment stands for the model id; `api_version` is optional.",
                             azure};

constexpr FunctionDef kProvider{"provider",
                                "provider(name, api_key, model_id, base_url=None, config_json=None)\n--\n\n"
                                "A model on one of the services of the built-in registry, by name (see\n"
                                "`register_providers` for adding one). With `api_key=None` the key is read\n"
                                "from the service's environment variable.\n"
                                "`config_json` (optional): {\"base_url\", \"headers\", \"organization\",\n"
                                "\"project\", \"max_retries\", \"body_overrides\"}; the `base_url` argument wins\n"
                                "over the member. An unknown member raises InvalidArgumentError.",
                                provider};

}  // namespace drelvo::python
