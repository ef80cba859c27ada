#include "providers/openai/transcription_model.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/common/request_helpers.hpp"
#include "providers/common/timestamp.hpp"
#include "providers/openai/media_request.hpp"
#include "providers/openai/realtime_transcription.hpp"
#include "transport/multipart.hpp"

namespace drelvo::providers::openai {

using common::json_member;
using core::Json;

namespace {

struct OpenAIWord {
  std::string word;
  double start = 0;
  double end = 0;
};

struct OpenAISegment {
  std::string text;
  double start = 0;
  double end = 0;
  std::optional<std::string> speaker;  // diarized answers
};

struct OpenAITranscriptionResponse {
  std::string text;
  std::optional<std::string> language;
  std::optional<double> duration;
  std::optional<std::vector<OpenAIWord>> words;
  std::optional<std::vector<OpenAISegment>> segments;
};

void read_json(core::JsonReader& r, OpenAIWord& out);
void read_json(core::JsonReader& r, OpenAISegment& out);
void from_json_value(const Json& v, OpenAIWord& out);
void from_json_value(const Json& v, OpenAISegment& out);

constexpr core::FieldInfo kWordFields[] = {
    core::required<&OpenAIWord::word>("word"),
    core::required<&OpenAIWord::start>("start"),
    core::required<&OpenAIWord::end>("end"),
};
constexpr core::RecordInfo kWord{"struct OpenAIWord", kWordFields};

constexpr core::FieldInfo kSegmentFields[] = {
    core::required<&OpenAISegment::text>("text"),
    core::required<&OpenAISegment::start>("start"),
    core::required<&OpenAISegment::end>("end"),
    core::optional<&OpenAISegment::speaker>("speaker"),
};
constexpr core::RecordInfo kSegment{"struct OpenAISegment", kSegmentFields};

constexpr core::FieldInfo kTranscriptionFields[] = {
    core::required<&OpenAITranscriptionResponse::text>("text"),
    core::optional<&OpenAITranscriptionResponse::language>("language"),
    core::optional<&OpenAITranscriptionResponse::duration>("duration"),
    core::optional<&OpenAITranscriptionResponse::words>("words"),
    core::optional<&OpenAITranscriptionResponse::segments>("segments"),
};
constexpr core::RecordInfo kTranscription{"struct OpenAITranscriptionResponse", kTranscriptionFields};

void read_json(core::JsonReader& r, OpenAIWord& out) { core::read_record(r, &out, kWord); }
void read_json(core::JsonReader& r, OpenAISegment& out) { core::read_record(r, &out, kSegment); }
void from_json_value(const Json& v, OpenAIWord& out) { core::record_from_value(v, &out, kWord); }
void from_json_value(const Json& v, OpenAISegment& out) { core::record_from_value(v, &out, kSegment); }
void read_json(core::JsonReader& r, OpenAITranscriptionResponse& out) { core::read_record(r, &out, kTranscription); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 57> kLanguages = {{
    {"af", "afrikaans"}, {"ar", "arabic"},     {"az", "azerbaijani"}, {"be", "belarusian"}, {"bg", "bulgarian"},
    {"bs", "bosnian"},   {"ca", "catalan"},    {"cs", "czech"},       {"cy", "welsh"},      {"da", "danish"},
    {"de", "german"},    {"el", "greek"},      {"en", "english"},     {"es", "spanish"},    {"et", "estonian"},
    {"fa", "persian"},   {"fi", "finnish"},    {"fr", "french"},      {"gl", "galician"},   {"he", "hebrew"},
    {"hi", "hindi"},     {"hr", "croatian"},   {"hu", "hungarian"},   {"hy", "armenian"},   {"id", "indonesian"},
    {"is", "icelandic"}, {"it", "italian"},    {"ja", "japanese"},    {"kk", "kazakh"},     {"kn", "kannada"},
    {"ko", "korean"},    {"lt", "lithuanian"}, {"lv", "latvian"},     {"mi", "maori"},      {"mk", "macedonian"},
    {"mr", "marathi"},   {"ms", "malay"},      {"ne", "nepali"},      {"nl", "dutch"},      {"no", "norwegian"},
    {"pl", "polish"},    {"pt", "portuguese"}, {"ro", "romanian"},    {"ru", "russian"},    {"sk", "slovak"},
    {"sl", "slovenian"}, {"sr", "serbian"},    {"sv", "swedish"},     {"sw", "swahili"},    {"ta", "tamil"},
    {"th", "thai"},      {"tl", "tagalog"},    {"tr", "turkish"},     {"uk", "ukrainian"},  {"ur", "urdu"},
    {"vi", "vietnamese"}, {"zh", "chinese"},
}};

std::optional<std::vector<std::string>> string_items(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& item : *value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Shortest decimal that reads back to `v`, never with an exponent.
std::string fixed_decimal(double v) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

constexpr std::string_view kResponseFormats[] = {"json", "text", "srt", "verbose_json", "vtt", "diarized_json"};

bool is_text_format(std::string_view format) { return format == "text" || format == "srt" || format == "vtt"; }

// Model id (or family: the id followed by '-' and anything), the answer
// format asked for when the call names none. Only the Whisper models take
// "verbose_json", the one with segments and words; the longest id wins.
constexpr std::pair<std::string_view, std::string_view> kTranscriptionModels[] = {
    {"whisper", "verbose_json"},
    {"gpt-4o-transcribe", "json"},
    {"gpt-4o-mini-transcribe", "json"},
    {"gpt-4o-transcribe-diarize", "json"},
    {"gpt-transcribe", "json"},
};

// "auto", or an object whose members are all scalars, as the form fields
// the service reads ("chunking_strategy[type]" and so on).
void read_chunking_strategy(const Json& value, OpenAITranscriptionOptions& out) {
  if (value == "auto") {
    out.chunking_strategy.emplace_back("chunking_strategy", "auto");
    return;
  }
  const bool scalars = value.is_object() && std::all_of(value.begin(), value.end(), [](const Json& member) {
                       return member.is_string() || member.is_number() || member.is_boolean() || member.is_null();
                     });
  if (!scalars) {
    out.warnings.push_back(common::unsent_option(
        "openai", "chunkingStrategy",
        "\"auto\" or an object of strings, numbers and booleans is expected, got " + core::to_json_text(value) +
            "; not sent"));
    return;
  }
  for (const auto& [key, member] : value.items()) {
    if (member.is_null()) continue;
    out.chunking_strategy.emplace_back("chunking_strategy[" + key + "]",
                                       member.is_string() ? member.get<std::string>() : core::to_json_text(member));
  }
}

bool is_realtime_only(std::string_view model_id) {
  constexpr std::string_view kRealtime = "gpt-realtime-whisper";
  return model_id == kRealtime || model_id.substr(0, kRealtime.size() + 1) == "gpt-realtime-whisper-";
}

}  // namespace

std::optional<std::string_view> language_code_of(std::string_view name) {
  for (const auto& [code, language] : kLanguages) {
    if (language == name) return code;
  }
  return std::nullopt;
}

OpenAITranscriptionOptions read_openai_transcription_options(
    const std::optional<core::StringMap<Json>>& provider_options) {
  using common::OptionType;
  OpenAITranscriptionOptions out;
  common::warn_unread_options(provider_options, "openai",
                              {{"include", OptionType::StringList},
                               {"language", OptionType::String},
                               {"prompt", OptionType::String},
                               {"temperature", OptionType::Number},
                               {"timestampGranularities", OptionType::StringList},
                               {"responseFormat", OptionType::String},
                               {"chunkingStrategy", OptionType::Any},
                               {"keywords", OptionType::StringList},
                               {"languages", OptionType::StringList},
                               {"knownSpeakerNames", OptionType::StringList},
                               {"knownSpeakerReferences", OptionType::StringList}},
                              out.warnings);
  const Json* entry = common::provider_entry_object(provider_options, "openai");
  if (entry == nullptr) return out;
  out.include = string_items(json_member(*entry, "include"));
  if (const Json* v = json_member(*entry, "language"); v && v->is_string()) out.language = v->get<std::string>();
  if (const Json* v = json_member(*entry, "prompt"); v && v->is_string()) out.prompt = v->get<std::string>();
  if (const Json* v = json_member(*entry, "temperature"); v && v->is_number()) out.temperature = v->get<double>();
  out.timestamp_granularities = string_items(json_member(*entry, "timestampGranularities"));
  if (const Json* v = json_member(*entry, "responseFormat"); v && v->is_string()) {
    const auto& format = v->get_ref<const std::string&>();
    if (std::find(std::begin(kResponseFormats), std::end(kResponseFormats), format) != std::end(kResponseFormats)) {
      out.response_format = format;
    } else {
      out.warnings.push_back(common::unsent_option(
          "openai", "responseFormat",
          "one of json, text, srt, verbose_json, vtt or diarized_json is expected, got " + core::to_json_text(*v) +
              "; the model's default format is sent"));
    }
  }
  if (const Json* v = json_member(*entry, "chunkingStrategy")) read_chunking_strategy(*v, out);
  out.keywords = string_items(json_member(*entry, "keywords"));
  out.languages = string_items(json_member(*entry, "languages"));
  out.known_speaker_names = string_items(json_member(*entry, "knownSpeakerNames"));
  out.known_speaker_references = string_items(json_member(*entry, "knownSpeakerReferences"));
  return out;
}

std::string_view default_transcription_format(std::string_view model_id) {
  std::string_view best_id;
  std::string_view format = "json";
  for (const auto& [id, default_format] : kTranscriptionModels) {
    const bool matches =
        model_id == id || (model_id.size() > id.size() && model_id.starts_with(id) && model_id[id.size()] == '-');
    if (matches && id.size() > best_id.size()) {
      best_id = id;
      format = default_format;
    }
  }
  return format;
}

OpenAITranscriptionRequest openai_transcription_request(std::string_view model_id,
                                                        const core::TranscriptionCallOptions& options) {
  if (is_realtime_only(model_id)) {
    throw core::CoreError::unsupported("non-streaming transcription with " + std::string(model_id));
  }
  auto settings = read_openai_transcription_options(options.provider_options);
  const auto audio = common::file_data_bytes(options.audio);
  const std::string filename = common::upload_filename("audio", options.media_type);

  OpenAITranscriptionRequest request;
  request.response_format = settings.response_format.value_or(std::string(default_transcription_format(model_id)));
  auto form = transport::multipart_form_new();
  const auto add_list = [&](std::string_view field, const std::optional<std::vector<std::string>>& items) {
    if (!items) return;
    for (const auto& item : *items) transport::multipart_add_text(form, field, item);
  };
  transport::multipart_add_text(form, "model", model_id);
  transport::multipart_add_file(form, "file", filename, options.media_type,
                                std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
  transport::multipart_add_text(form, "response_format", request.response_format);
  add_list("include[]", settings.include);
  if (settings.language) transport::multipart_add_text(form, "language", *settings.language);
  if (settings.prompt) transport::multipart_add_text(form, "prompt", *settings.prompt);
  if (settings.temperature) transport::multipart_add_text(form, "temperature", fixed_decimal(*settings.temperature));
  add_list("timestamp_granularities[]", settings.timestamp_granularities);
  for (const auto& [field, value] : settings.chunking_strategy) transport::multipart_add_text(form, field, value);
  add_list("keywords[]", settings.keywords);
  add_list("languages[]", settings.languages);
  add_list("known_speaker_names[]", settings.known_speaker_names);
  add_list("known_speaker_references[]", settings.known_speaker_references);
  if (options.provider_options && !settings.temperature) transport::multipart_add_text(form, "temperature", "0");
  std::tie(request.body, request.content_type) = transport::multipart_finish(std::move(form));
  request.warnings = std::move(settings.warnings);
  return request;
}

core::TranscriptionResult openai_transcription_result(std::string_view body, std::string_view response_format) {
  core::TranscriptionResult result;
  result.request = core::TranscriptionResult::Request{std::nullopt};
  try {
    result.response.body = core::parse_json_value(body);
  } catch (const core::JsonReadError&) {
    result.response.body = Json(nullptr);
  }
  if (is_text_format(response_format)) {
    result.text = std::string(body);
    return result;
  }
  OpenAITranscriptionResponse answer;
  try {
    answer = core::read_document<OpenAITranscriptionResponse>(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  result.text = std::move(answer.text);
  if (answer.language) {
    if (auto code = language_code_of(*answer.language)) result.language = std::string(*code);
  }
  result.duration_in_seconds = answer.duration;

  // What the result's own fields have no place for: the words next to the
  // segments, the speakers of a diarized answer, the usage and logprobs.
  Json openai = Json::object();
  if (answer.words) {
    Json words = Json::array();
    for (const auto& w : *answer.words) words.push_back(Json{{"word", w.word}, {"start", w.start}, {"end", w.end}});
    openai["words"] = std::move(words);
  }
  if (answer.segments && std::any_of(answer.segments->begin(), answer.segments->end(),
                                     [](const OpenAISegment& s) { return s.speaker.has_value(); })) {
    Json speakers = Json::array();
    for (const auto& s : *answer.segments) speakers.push_back(s.speaker ? Json(*s.speaker) : Json(nullptr));
    openai["speakers"] = std::move(speakers);
  }
  for (const char* key : {"usage", "logprobs"}) {
    if (const Json* value = json_member(*result.response.body, key); value && !value->is_null()) openai[key] = *value;
  }
  if (!openai.empty()) result.provider_metadata = core::MediaProviderMetadata{{"openai", std::move(openai)}};

  if (answer.segments) {
    for (auto& s : *answer.segments) result.segments.push_back({std::move(s.text), s.start, s.end});
  } else if (answer.words) {
    for (auto& w : *answer.words) result.segments.push_back({std::move(w.word), w.start, w.end});
  }
  return result;
}

boost::asio::awaitable<core::TranscriptionResult> OpenAITranscriptionModel::do_generate(
    const core::TranscriptionCallOptions& options) const {
  const auto& config = settings_.config;
  auto request = openai_transcription_request(settings_.model_id, options);
  transport::RequestBody body = transport::BytesBody{std::move(request.body), std::move(request.content_type)};
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  auto response = co_await post_media_request(config, "/audio/transcriptions", std::move(headers), std::move(body),
                                              options.cancel_signal, options.timeout,
                                              common::MediaWork::Generation);
  core::TranscriptionResult result = openai_transcription_result(response.body, request.response_format);
  result.warnings = std::move(request.warnings);
  result.response.timestamp = common::rfc3339_now();
  result.response.model_id = settings_.model_id;
  result.response.headers = std::move(response.headers);
  co_return result;
}

boost::asio::awaitable<core::TranscriptionStreamResult> OpenAITranscriptionModel::do_stream(
    core::TranscriptionStreamRequest request) const {
  if (!is_realtime_only(settings_.model_id)) {
    throw core::CoreError::unsupported("streaming transcription is not supported by `" + settings_.model_id +
                                       "` (realtime models such as gpt-realtime-whisper only)");
  }
  co_return co_await open_realtime_transcription(settings_, std::move(request));
}

}  // namespace drelvo::providers::openai
