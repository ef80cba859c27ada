// The OpenAI files manager: one file uploaded as a multipart POST to
// "/files", answered with the identifier the service keeps it under.
#pragma once

#include <string>
#include <utility>

#include "core/media/media_models.hpp"
#include "providers/openai/config.hpp"

namespace drelvo::providers::openai {

class OpenAIFiles final : public core::FilesV4 {
 public:
  explicit OpenAIFiles(OpenAICompatConfig config) : config_(std::move(config)) {}

  std::string_view provider() const override { return "openai.files"; }
  boost::asio::awaitable<core::UploadFileResult> upload_file_op(
      const core::UploadFileCallOptions& options) const override;

 private:
  OpenAICompatConfig config_;
};

// The multipart body and its content type. Throws CoreError InvalidArgument
// for base64 that does not decode or a name or media type that cannot go
// into a part header.
std::pair<std::string, std::string> openai_upload_form(const core::UploadFileCallOptions& options);
// The result of an answer body; throws the JSON reader's CoreError.
core::UploadFileResult openai_upload_result(std::string_view body, const core::UploadFileCallOptions& options);

}  // namespace drelvo::providers::openai
