/*
 * Builds media model objects from the positional arguments of a Python call. Each factory copies
 * its arguments into C++ strings, makes the provider's settings from the key, replaces the base
 * URL only when one was given, and wraps the resulting model in a Python object. The Cohere and
 * Google factories share one argument reader; the Tavily one reads its own, having no model id.
 * The definitions at the end tie each factory to its Python name, and the positions read must
 * match the signature written there.
 */
#include "python/service_media_factories.hpp"

#include <optional>
#include <string>

#include "providers/cohere/embedding_model.hpp"
#include "providers/cohere/reranking_model.hpp"
#include "providers/google/embedding_model.hpp"
#include "providers/google/image_model.hpp"
#include "providers/google/settings.hpp"
#include "providers/google/video_model.hpp"
#include "providers/tavily/search_model.hpp"
#include "python/media_classes.hpp"

namespace drelvo::python {
namespace {

// The arguments (api_key, model_id, base_url=None), read in that order.
struct ModelArguments {
  std::string api_key;
  std::string model_id;
  // Empty when the caller gives no address; the settings then keep the one they were made with.
  std::optional<std::string> base_url;
};

ModelArguments model_arguments(Call& call) {
  ModelArguments args;
  args.api_key = call.str(0);
  args.model_id = call.str(1);
  args.base_url = call.optional_str(2);
  return args;
}

// Reads the whole call, so a factory using it must not read the arguments again.
providers::cohere::CohereModelSettings cohere_model(Call& call) {
  auto args = model_arguments(call);
  auto settings = providers::cohere::cohere_settings_new(std::move(args.api_key));
  // The settings are moved in and come back changed, so the result has to be assigned; without
  // that, `settings` would be left moved-from.
  if (args.base_url) settings = providers::cohere::cohere_settings_with_base_url(std::move(settings), *args.base_url);
  return providers::cohere::cohere_model_new(settings, std::move(args.model_id));
}

// Moves only the key out of `args`; the model id stays intact for the caller to move afterwards.
providers::google::GoogleSettings google_settings(ModelArguments& args) {
  auto settings = providers::google::google_settings_new(std::move(args.api_key));
  if (args.base_url) settings = providers::google::google_settings_with_base_url(std::move(settings), *args.base_url);
  return settings;
}

PyRef cohere_embedding(Call& call) { return new_embedding_model(providers::cohere::new_cohere_embedding_model(cohere_model(call))); }

PyRef cohere_reranking(Call& call) { return new_reranking_model(providers::cohere::new_cohere_reranking_model(cohere_model(call))); }

PyRef google_embedding(Call& call) {
  auto args = model_arguments(call);
  // C++ leaves the order of these two arguments open. Either order works, since `google_settings`
  // touches the key and the address but never the model id.
  return new_embedding_model(providers::google::new_google_embedding_model(google_settings(args), std::move(args.model_id)));
}

PyRef google_image(Call& call) {
  auto args = model_arguments(call);
  // The id is passed on unchanged; no choice between model families is made here.
  return new_image_model(providers::google::new_google_image_model(google_settings(args), std::move(args.model_id)));
}

PyRef google_video(Call& call) {
  auto args = model_arguments(call);
  return new_video_model(providers::google::new_google_video_model(google_settings(args), std::move(args.model_id)));
}

PyRef tavily_search(Call& call) {
  std::string api_key = call.str(0);
  // The address is at position 1 here, not 2 as in the other factories, because there is no model
  // id before it.
  const std::optional<std::string> base_url = call.optional_str(1);
  auto settings = providers::tavily::tavily_settings_new(std::move(api_key));
  if (base_url) settings = providers::tavily::tavily_settings_with_base_url(std::move(settings), *base_url);
  return new_search_model(providers::tavily::new_tavily_search_model(std::move(settings)));
}

}  // namespace

// The text up to the `--` line follows CPython's form for built-in signatures, so it must keep
// that exact layout for `inspect.signature` to read it.
constexpr FunctionDef kCohereEmbedding{"cohere_embedding",
                                       "cohere_embedding(api_key, model_id, base_url=None)\n--\n\n"
                                       "A Cohere embedding model.",
                                       cohere_embedding};

constexpr FunctionDef kCohereReranking{"cohere_reranking",
                                       "cohere_reranking(api_key, model_id, base_url=None)\n--\n\n"
                                       "A Cohere reranking model.",
                                       cohere_reranking};

constexpr FunctionDef kGoogleEmbedding{"google_embedding",
                                       "google_embedding(api_key, model_id, base_url=None)\n--\n\n"
                                       "A Google embedding model.",
                                       google_embedding};

constexpr FunctionDef kGoogleImage{"google_image",
                                   "google_image(api_key, model_id, base_url=None)\n--\n\n"
                                   "A Google image model (Gemini or Imagen, by model id).",
                                   google_image};

constexpr FunctionDef kGoogleVideo{"google_video",
                                   "google_video(api_key, model_id, base_url=None)\n--\n\n"
                                   "A Google video model (Veo).",
                                   google_video};

// Two parameters, matching positions 0 and 1 in `tavily_search`.
constexpr FunctionDef kTavilySearch{"tavily_search",
                                    "tavily_search(api_key, base_url=None)\n--\n\n"
                                    "A Tavily web search model.",
                                    tavily_search};

}  // namespace drelvo::python
