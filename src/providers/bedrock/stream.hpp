// The ConverseStream reader: AWS event-stream frames, decoded as the bytes
// arrive, become stream parts on the shared part builder. A service
// exception frame ends the stream with an Error part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/warning.hpp"
#include "core/model/part_stream.hpp"
#include "transport/byte_stream.hpp"

namespace drelvo::providers::bedrock {

struct ConverseStreamStart {
  std::string model_id;
  std::optional<std::string> response_id;
  std::optional<std::string> timestamp;
  std::vector<core::Warning> warnings;  // the request's, given with StreamStart
};

std::unique_ptr<core::PartStream> converse_stream_reader(ConverseStreamStart start, transport::ResponseByteStream body);

// {"amazonBedrock": {"signature": s}, "bedrock": {"signature": s}}, or
// nothing without a signature.
std::optional<core::Json> bedrock_signature_metadata(const std::optional<std::string>& signature);

}  // namespace drelvo::providers::bedrock
