#include "core/media/embedding_options.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kEmbeddingCallOptionsFields[] = {
    required<&EmbeddingCallOptions::values>("values"),
    optional<&EmbeddingCallOptions::provider_options>("provider_options"),
    optional<&EmbeddingCallOptions::headers>("headers"),
    defaulted<&EmbeddingCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kEmbeddingCallOptions{"struct EmbeddingCallOptions", kEmbeddingCallOptionsFields};
}  // namespace

void read_json(JsonReader& r, EmbeddingCallOptions& out) { read_record(r, &out, kEmbeddingCallOptions); }
EmbeddingCallOptions parse_embedding_call_options(std::string_view text) {
  return read_document<EmbeddingCallOptions>(text);
}

}  // namespace drelvo::core
