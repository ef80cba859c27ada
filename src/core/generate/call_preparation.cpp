#include "core/generate/call_preparation.hpp"

#include "core/recording/recorder_slot.hpp"
#include "core/session/session_inference.hpp"
#include "core/session/session_store.hpp"

namespace drelvo::core {

namespace {

// Moves every setting into `c`, which holds none yet.
void move_into(CallOptions& c, GenerateTextOptions& options, std::vector<LanguageModelPromptMessage>&& prompt) {
  c.prompt = std::move(prompt);
  c.max_output_tokens = options.max_output_tokens;
  c.temperature = options.temperature;
  c.stop_sequences = std::move(options.stop_sequences);
  c.top_p = options.top_p;
  c.top_k = options.top_k;
  c.presence_penalty = options.presence_penalty;
  c.frequency_penalty = options.frequency_penalty;
  c.response_format = std::move(options.response_format);
  c.seed = options.seed;
  c.tools = std::move(options.tools);
  if (options.tool_choice) c.tool_choice = std::move(*options.tool_choice);
  c.headers = std::move(options.headers);
  c.provider_options = std::move(options.provider_options);
  c.reasoning = options.reasoning;
  c.body_overrides = std::move(options.body_overrides);
  c.max_retries = options.max_retries;
  c.timeout = options.timeout;
  c.session_id = std::move(options.session_id);
  c.include_raw_chunks = options.include_raw_chunks;
  c.cancel_signal = std::move(options.cancel_signal);
}

void begin_recording(PreparedCall& call, const LanguageModelPtr& model) {
  call.call_id = new_call_id();
  call.options.call_id = call.call_id;
  call.options.recording =
      RecordingHandle{call.call_id, call.recorder, std::make_shared<std::atomic<std::uint32_t>>(0)};
  call.recorder->begin_call(call.call_id, call.options, std::string(model->provider()), std::string(model->model_id()));
  call.recorder->describe_provider(call.call_id, model);
  call.recorder->mark_transport_closed(call.call_id);
}

void record_session(PreparedCall& call, const ResolvedSession& session) {
  if (auto store = current_session_store()) {
    const std::optional<std::string> call_id = call.recorder ? std::optional<std::string>(call.call_id) : std::nullopt;
    const SessionCall recorded = store->record_call(session.session_id, call_id, session.source);
    if (call.recorder) call.recorder->set_session(call.call_id, session.session_id, recorded.step);
  }
}

void warn_tool_choice_without_tools(PreparedCall& call) {
  call.warnings.push_back(Warning::Unsupported{"tool_choice", "no tools were given, so the tool choice is not sent"});
}

}  // namespace

CallOptions into_call_options(GenerateTextOptions options, std::vector<LanguageModelPromptMessage> prompt) {
  CallOptions c;
  move_into(c, options, std::move(prompt));
  return c;
}

std::optional<std::string> reasoning_signature(const std::optional<Json>& provider_metadata) {
  if (!provider_metadata || !provider_metadata->is_object()) return std::nullopt;
  for (const char* provider : {"anthropic", "bedrock", "amazonBedrock"}) {
    auto it = provider_metadata->find(provider);
    if (it == provider_metadata->end() || !it->is_object()) continue;
    auto sig = it->find("signature");
    if (sig != it->end() && sig->is_string()) return sig->get<std::string>();
  }
  return std::nullopt;
}

ContentPart generated_file_part(const GeneratedFileData& data, const std::string& media_type,
                                const std::optional<Json>& provider_metadata) {
  return std::visit(
      [&](const auto& d) -> ContentPart {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, GeneratedFileData::Data>) {
          if (const auto* base64 = std::get_if<FileData::Base64>(&d.data.value))
            return ContentPart::FileBase64{base64->text, media_type, std::nullopt, provider_metadata};
          return ContentPart::File{std::get<FileData::Binary>(d.data.value).bytes, media_type, std::nullopt,
                                   provider_metadata};
        } else if constexpr (std::is_same_v<D, GeneratedFileData::Url>) {
          return ContentPart::FileUrl{d.url, media_type, provider_metadata};
        } else if constexpr (std::is_same_v<D, GeneratedFileData::Reference>) {
          Json reference = Json::object();
          for (const auto& [provider, id] : d.reference) reference[provider] = id;
          return ContentPart::FileReference{media_type, std::move(reference), std::nullopt, provider_metadata};
        } else {
          return ContentPart::File{Bytes(d.text.begin(), d.text.end()), media_type, std::nullopt, provider_metadata};
        }
      },
      data.value);
}

PreparedCall prepare_call(const LanguageModelPtr& model, ModelPrompt&& prompt, GenerateTextOptions&& options) {
  PreparedCall call;
  call.warnings = std::move(options.warnings);
  // Every service is sent a tool choice only together with tools.
  if (options.tool_choice && (!options.tools || options.tools->empty())) warn_tool_choice_without_tools(call);
  move_into(call.options, options, standardize_prompt(std::move(prompt), options.instructions));
  call.options.instruction_messages = options.instructions ? 1 : 0;

  call.recorder = current_recorder();
  if (call.recorder) begin_recording(call, model);

  const auto session = resolve_session_id(call.options.session_id, call.options.prompt);
  if (session) record_session(call, *session);
  return call;
}

}  // namespace drelvo::core
