#include "core/config/session_opts.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kSessionOptsFields[] = {
    optional<&SessionOpts::input_audio_format>("input_audio_format"),
    optional<&SessionOpts::provider_options>("provider_options"),
    optional<&SessionOpts::headers>("headers"),
    optional<&SessionOpts::include_raw_chunks>("include_raw_chunks"),
    optional<&SessionOpts::timeout>("timeout"),
};
constexpr RecordInfo kSessionOpts{"struct SessionOpts", kSessionOptsFields, true};
}  // namespace

void read_json(JsonReader& r, SessionOpts& out) { read_record(r, &out, kSessionOpts); }
SessionOpts parse_session_opts(std::string_view text) { return read_document<SessionOpts>(text); }

}  // namespace drelvo::core
