#include "providers/openai/transcription_model.hpp"

#include <array>
#include <charconv>

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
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
};
constexpr core::RecordInfo kSegment{"struct OpenAISegment", kSegmentFields};

constexpr core::FieldInfo kResponseFields[] = {
    core::required<&OpenAITranscriptionResponse::text>("text"),
    core::optional<&OpenAITranscriptionResponse::language>("language"),
    core::optional<&OpenAITranscriptionResponse::duration>("duration"),
    core::optional<&OpenAITranscriptionResponse::words>("words"),
    core::optional<&OpenAITranscriptionResponse::segments>("segments"),
};
constexpr core::RecordInfo kResponse{"struct OpenAITranscriptionResponse", kResponseFields};

void read_json(core::JsonReader& r, OpenAIWord& out) { core::read_record(r, &out, kWord); }
void read_json(core::JsonReader& r, OpenAISegment& out) { core::read_record(r, &out, kSegment); }
void from_json_value(const Json& v, OpenAIWord& out) { core::record_from_value(v, &out, kWord); }
void from_json_value(const Json& v, OpenAISegment& out) { core::record_from_value(v, &out, kSegment); }
void read_json(core::JsonReader& r, OpenAITranscriptionResponse& out) { core::read_record(r, &out, kResponse); }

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
std::string plain_decimal(double v) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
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
  OpenAITranscriptionOptions out;
  const Json* entry = common::provider_entry_object(provider_options, "openai");
  if (entry == nullptr) return out;
  out.include = string_items(json_member(*entry, "include"));
  if (const Json* v = json_member(*entry, "language"); v && v->is_string()) out.language = v->get<std::string>();
  if (const Json* v = json_member(*entry, "prompt"); v && v->is_string()) out.prompt = v->get<std::string>();
  if (const Json* v = json_member(*entry, "temperature"); v && v->is_number()) out.temperature = v->get<double>();
  out.timestamp_granularities = string_items(json_member(*entry, "timestampGranularities"));
  return out;
}

std::pair<std::string, std::string> openai_transcription_form(std::string_view model_id,
                                                              const core::TranscriptionCallOptions& options) {
  if (is_realtime_only(model_id)) {
    throw core::CoreError::unsupported("non-streaming transcription with " + std::string(model_id));
  }
  const auto settings = read_openai_transcription_options(options.provider_options);
  const auto audio = common::file_data_bytes(options.audio);
  const std::string filename = "audio." + common::strip_audio_prefix(options.media_type);

  auto form = transport::multipart_form_new();
  transport::multipart_add_text(form, "model", model_id);
  transport::multipart_add_file(form, "file", filename, options.media_type,
                                std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()));
  const bool plain_json = model_id == "gpt-4o-transcribe" || model_id == "gpt-4o-mini-transcribe";
  transport::multipart_add_text(form, "response_format", plain_json ? "json" : "verbose_json");
  if (settings.include) {
    for (const auto& item : *settings.include) transport::multipart_add_text(form, "include[]", item);
  }
  if (settings.language) transport::multipart_add_text(form, "language", *settings.language);
  if (settings.prompt) transport::multipart_add_text(form, "prompt", *settings.prompt);
  if (settings.temperature) transport::multipart_add_text(form, "temperature", plain_decimal(*settings.temperature));
  if (settings.timestamp_granularities) {
    for (const auto& item : *settings.timestamp_granularities) {
      transport::multipart_add_text(form, "timestamp_granularities[]", item);
    }
  }
  if (options.provider_options && !settings.temperature) transport::multipart_add_text(form, "temperature", "0");
  return transport::multipart_finish(std::move(form));
}

core::TranscriptionResult openai_transcription_result(std::string_view body) {
  core::TranscriptionResult result;
  try {
    result.response.body = core::parse_json_value(body);
  } catch (const core::JsonReadError&) {
    result.response.body = Json(nullptr);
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
  if (answer.segments) {
    for (auto& s : *answer.segments) result.segments.push_back({std::move(s.text), s.start, s.end});
  } else if (answer.words) {
    for (auto& w : *answer.words) result.segments.push_back({std::move(w.word), w.start, w.end});
  }
  result.request = core::TranscriptionResult::Request{std::nullopt};
  return result;
}

boost::asio::awaitable<core::TranscriptionResult> OpenAITranscriptionModel::do_generate(
    const core::TranscriptionCallOptions& options) const {
  const auto& config = settings_.config;
  auto [bytes, content_type] = openai_transcription_form(settings_.model_id, options);
  transport::RequestBody body = transport::BytesBody{std::move(bytes), std::move(content_type)};
  core::HeaderList headers = common::media_header_list(openai_request_headers(config, options.headers));
  auto response = co_await post_media_request(config, "/audio/transcriptions", std::move(headers), std::move(body),
                                              options.cancel_signal, options.timeout,
                                              common::MediaWork::Generation);
  core::TranscriptionResult result = openai_transcription_result(response.body);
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
