#include "core/media/media_call_arguments.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "core/common/base64.hpp"

namespace drelvo::core {
namespace {

// The warning of a member that an argument replaces, when the member holds
// something: an empty one is the placeholder, an equal one changes nothing.
void warn_replaced(std::vector<Warning>& warnings, bool empty, bool same, const char* member, const char* argument) {
  if (empty || same) return;
  warnings.push_back(Warning::Unsupported{member, std::string("not used: ") + argument});
}

std::string base64_of(const FileData& data) {
  if (const auto* text = std::get_if<FileData::Base64>(&data.value)) return text->text;
  return base64_encode(std::get<FileData::Binary>(data.value).bytes);
}

bool is_empty(const FileData& data) {
  if (const auto* text = std::get_if<FileData::Base64>(&data.value)) return text->text.empty();
  return std::get<FileData::Binary>(data.value).bytes.empty();
}

bool is_empty(const RerankingDocuments& documents) {
  return std::visit([](const auto& d) { return d.values.empty(); }, documents.value);
}

bool same_documents(const RerankingDocuments& a, const RerankingDocuments& b) {
  const auto* a_texts = std::get_if<RerankingDocuments::Text>(&a.value);
  const auto* b_texts = std::get_if<RerankingDocuments::Text>(&b.value);
  if (a_texts && b_texts) return a_texts->values == b_texts->values;
  if (a_texts || b_texts) return false;
  return std::get<RerankingDocuments::Object>(a.value).values == std::get<RerankingDocuments::Object>(b.value).values;
}

// The content of an upload as the base64 text the argument gives.
std::string base64_of(const UploadFileData& data) {
  if (const auto* text = std::get_if<UploadFileData::Text>(&data.value)) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text->text.data()), text->text.size()));
  }
  return base64_of(std::get<UploadFileData::Data>(data.value).data);
}

bool is_empty(const UploadFileData& data) {
  if (const auto* text = std::get_if<UploadFileData::Text>(&data.value)) return text->text.empty();
  return is_empty(std::get<UploadFileData::Data>(data.value).data);
}

}  // namespace

EmbeddingCallOptions embedding_call_options(std::vector<std::string> values, std::optional<EmbeddingCallOptions> given,
                                            std::vector<Warning>& warnings) {
  EmbeddingCallOptions options = given ? std::move(*given) : EmbeddingCallOptions{};
  warn_replaced(warnings, options.values.empty(), options.values == values, "values",
                "`values_json` gives the texts embedded");
  options.values = std::move(values);
  return options;
}

RerankingCallOptions reranking_call_options(std::string query, RerankingDocuments documents,
                                            std::optional<RerankingCallOptions> given, std::vector<Warning>& warnings) {
  RerankingCallOptions options;
  if (given) {
    warn_replaced(warnings, is_empty(given->documents), same_documents(given->documents, documents), "documents",
                  "`docs_json` gives the documents ranked");
    warn_replaced(warnings, given->query.empty(), given->query == query, "query",
                  "the `query` argument is the query sent");
    options.top_n = given->top_n;
    options.provider_options = std::move(given->provider_options);
    options.headers = std::move(given->headers);
    options.timeout = given->timeout;
  }
  options.documents = std::move(documents);
  options.query = std::move(query);
  return options;
}

TranscriptionCallOptions transcription_call_options(std::string audio_base64, std::string media_type,
                                                    std::optional<TranscriptionCallOptions> given,
                                                    std::vector<Warning>& warnings) {
  TranscriptionCallOptions options;
  if (given) {
    warn_replaced(warnings, is_empty(given->audio), base64_of(given->audio) == audio_base64, "audio",
                  "`audio_base64` is the audio sent");
    warn_replaced(warnings, given->media_type.empty(), given->media_type == media_type, "media_type",
                  "the `media_type` argument is the type sent");
    options.provider_options = std::move(given->provider_options);
    options.headers = std::move(given->headers);
    options.timeout = given->timeout;
  }
  options.audio = FileData::Base64{std::move(audio_base64)};
  options.media_type = std::move(media_type);
  return options;
}

UploadFileCallOptions upload_file_call_options(std::string data_base64, std::string media_type,
                                               std::optional<UploadFileCallOptions> given,
                                               std::vector<Warning>& warnings) {
  UploadFileCallOptions options;
  if (given) {
    warn_replaced(warnings, is_empty(given->data), base64_of(given->data) == data_base64, "data",
                  "`data_base64` is the content uploaded");
    warn_replaced(warnings, given->media_type.empty(), given->media_type == media_type, "media_type",
                  "the `media_type` argument is the type sent");
    options.filename = std::move(given->filename);
    options.provider_options = std::move(given->provider_options);
    options.timeout = given->timeout;
  }
  options.data = UploadFileData{UploadFileData::Data{FileData::Base64{std::move(data_base64)}}};
  options.media_type = std::move(media_type);
  return options;
}

SearchCallOptions search_call_options(std::string query, std::optional<SearchCallOptions> given,
                                      std::vector<Warning>& warnings) {
  if (!given) {
    SearchCallOptions options;
    options.query = std::move(query);
    return options;
  }
  if (!query.empty() && query != given->query) {
    warnings.push_back(
        Warning::Unsupported{"query", std::string("the `query` argument is not used: `opts_json` gives the query searched")});
  }
  return std::move(*given);
}

void warn_stream_time_limits(const std::optional<TimeoutConfiguration>& timeout, std::vector<Warning>& warnings) {
  if (!timeout) return;
  const std::pair<const char*, const std::optional<std::uint64_t>*> limits[] = {
      {"timeout.first_chunk_ms", &timeout->first_chunk_ms}, {"timeout.chunk_ms", &timeout->chunk_ms}};
  for (const auto& [name, limit] : limits) {
    if (*limit) {
      warnings.push_back(Warning::Unsupported{name, std::string("a media call reads its answer whole; only "
                                                                "`total_ms` bounds it")});
    }
  }
}

}  // namespace drelvo::core
