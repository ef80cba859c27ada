/*
 * Uploads a file as a multipart form and turns the service's JSON answer into an upload result.
 * upload_file_op runs the steps in order: build the form, post it, read the answer, then add
 * warnings about options that were not read. The answer is read through a field table into a plain
 * struct, from which the result takes the file's id and the provider metadata.
 */
#include "providers/openai/files.hpp"

#include "core/json/json_read.hpp"
#include "core/json/json_reader.hpp"
#include "providers/common/json_lookup.hpp"
#include "providers/common/media_data.hpp"
#include "providers/openai/media_request.hpp"
#include "transport/multipart.hpp"

namespace drelvo::providers::openai {

using common::json_member;
using core::Json;

namespace {

// The optional members keep "not in the answer" apart from a real zero or empty string, so that
// the metadata lists just what the service sent.
struct OpenAIFilesResponse {
  std::string id;
  std::optional<std::uint64_t> bytes;
  std::optional<std::uint64_t> created_at;
  std::optional<std::string> filename;
  std::optional<std::string> purpose;
  std::optional<std::string> status;
  std::optional<std::uint64_t> expires_at;
};

// Ties each JSON key to its struct member. "id" is the one required key, since the result's
// provider reference is made from it; a new member needs a row here to be filled.
constexpr core::FieldInfo kFilesResponseFields[] = {
    core::required<&OpenAIFilesResponse::id>("id"),
    core::optional<&OpenAIFilesResponse::bytes>("bytes"),
    core::optional<&OpenAIFilesResponse::created_at>("created_at"),
    core::optional<&OpenAIFilesResponse::filename>("filename"),
    core::optional<&OpenAIFilesResponse::purpose>("purpose"),
    core::optional<&OpenAIFilesResponse::status>("status"),
    core::optional<&OpenAIFilesResponse::expires_at>("expires_at"),
};
constexpr core::RecordInfo kFilesResponse{"struct OpenAIFilesResponse", kFilesResponseFields};

void read_json(core::JsonReader& r, OpenAIFilesResponse& out) { core::read_record(r, &out, kFilesResponse); }

// Text is taken as it is and the other form goes through file_data_bytes. std::get throws if the
// variant holds neither Text nor Data.
std::string content_bytes(const core::UploadFileData& data) {
  if (const auto* text = std::get_if<core::UploadFileData::Text>(&data.value)) return text->text;
  const auto bytes = common::file_data_bytes(std::get<core::UploadFileData::Data>(data.value).data);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Returns the form's bytes and its content type. The two belong together, because a multipart
// content type names the boundary that separates the parts in those bytes.
std::pair<std::string, std::string> openai_upload_form(const core::UploadFileCallOptions& options) {
  std::string purpose = "assistants";
  std::optional<std::uint64_t> expires_after;
  if (const Json* entry = common::provider_entry_object(options.provider_options, "openai")) {
    // The default purpose stays in place when the option is missing or not a string.
    if (const Json* v = json_member(*entry, "purpose"); v && v->is_string()) purpose = v->get<std::string>();
    expires_after = common::non_negative_integer(json_member(*entry, "expiresAfter"));
  }
  const std::string content = content_bytes(options.data);
  auto form = transport::multipart_form_new();
  transport::multipart_add_text(form, "purpose", purpose);
  // The service takes the expiry as an object: its anchor and the seconds.
  if (expires_after) {
    // An expiresAfter of 3600 becomes two text fields, the anchor "created_at" and the seconds
    // "3600", meaning one hour after creation.
    transport::multipart_add_text(form, "expires_after[anchor]", "created_at");
    transport::multipart_add_text(form, "expires_after[seconds]", std::to_string(*expires_after));
  }
  // The file part always carries a name, "blob" when the caller gave none.
  transport::multipart_add_file(form, "file", options.filename.value_or("blob"), options.media_type, content);
  return transport::multipart_finish(std::move(form));
}

core::UploadFileResult openai_upload_result(std::string_view body, const core::UploadFileCallOptions& options) {
  OpenAIFilesResponse answer;
  try {
    answer = core::read_document<OpenAIFilesResponse>(body);
  } catch (const core::JsonReadError& e) {
    throw core::core_error_from_json(e);
  }
  Json metadata = Json::object();
  // Absent fields are skipped rather than stored as null, and the keys change to camel case, such
  // as "created_at" to "createdAt".
  if (answer.filename) metadata["filename"] = *answer.filename;
  if (answer.purpose) metadata["purpose"] = *answer.purpose;
  if (answer.bytes) metadata["bytes"] = *answer.bytes;
  if (answer.created_at) metadata["createdAt"] = *answer.created_at;
  if (answer.status) metadata["status"] = *answer.status;
  if (answer.expires_at) metadata["expiresAt"] = *answer.expires_at;

  core::UploadFileResult result;
  result.provider_reference.insert_or_assign("openai", std::move(answer.id));
  result.media_type = options.media_type;
  // The name in the answer comes first and the caller's is the fallback. The media type is the
  // caller's, as the answer struct has no such field.
  result.filename = answer.filename ? answer.filename : options.filename;
  result.provider_metadata = core::MediaProviderMetadata{{"openai", std::move(metadata)}};
  return result;
}

// options is held by reference across the wait and read again afterwards, so it must outlive the
// operation.
boost::asio::awaitable<core::UploadFileResult> OpenAIFiles::upload_file_op(
    const core::UploadFileCallOptions& options) const {
  auto [bytes, content_type] = openai_upload_form(options);
  transport::RequestBody body = transport::BytesBody{std::move(bytes), std::move(content_type)};
  core::HeaderList headers = common::media_header_list(openai_request_headers(config_, std::nullopt));
  auto response = co_await post_media_request(config_, "/files", std::move(headers), std::move(body),
                                              options.cancel_signal, options.timeout, common::MediaWork::Read);
  auto result = openai_upload_result(response.body, options);
  // Comes after the parse because the warnings are added to the result it returns. The list has to
  // name the same options that openai_upload_form reads.
  common::warn_unread_options(options.provider_options, "openai",
                              {{"purpose", common::OptionType::String}, {"expiresAfter", common::OptionType::Count}},
                              result.warnings);
  co_return result;
}

}  // namespace drelvo::providers::openai
