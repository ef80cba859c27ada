#include "core/options/generate_text_options.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {

using O = GenerateTextOptions;

constexpr FieldInfo kOptionsFields[] = {
    optional<&O::max_output_tokens>("max_output_tokens"),
    optional<&O::temperature>("temperature"),
    optional<&O::stop_sequences>("stop_sequences"),
    optional<&O::top_p>("top_p"),
    optional<&O::top_k>("top_k"),
    optional<&O::presence_penalty>("presence_penalty"),
    optional<&O::frequency_penalty>("frequency_penalty"),
    optional<&O::response_format>("response_format"),
    optional<&O::seed>("seed"),
    optional<&O::tools>("tools"),
    optional<&O::tool_choice>("tool_choice"),
    optional<&O::headers>("headers"),
    optional<&O::provider_options>("provider_options"),
    optional<&O::reasoning>("reasoning"),
    optional<&O::instructions>("instructions"),
    optional<&O::body_overrides>("body_overrides"),
    optional<&O::max_retries>("max_retries"),
    optional<&O::timeout>("timeout"),
    optional<&O::session_id>("session_id"),
    optional<&O::include_raw_chunks>("include_raw_chunks"),
};
constexpr RecordInfo kOptionsRecord{"struct GenerateTextOptions", kOptionsFields};

}  // namespace

void read_json(JsonReader& r, GenerateTextOptions& out) { read_record(r, &out, kOptionsRecord); }

GenerateTextOptions deserialize_generate_text_options(JsonReader& r) {
  GenerateTextOptions out;
  read_record(r, &out, kOptionsRecord);
  return out;
}

GenerateTextOptions parse_generate_text_options(std::string_view text) {
  return read_document<GenerateTextOptions>(text);
}

}  // namespace drelvo::core
