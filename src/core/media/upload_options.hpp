// The options document of `Files.upload_file`: the file content (bytes or
// text), its media type and name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/file_data.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

struct UploadFileData {
  struct Data {
    FileData data;
  };
  struct Text {
    std::string text;
  };
  std::variant<Data, Text> value;
};

struct UploadFileCallOptions {
  UploadFileData data;
  std::string media_type;
  std::optional<std::string> filename;
  std::optional<StringMap<Json>> provider_options;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

void read_json(JsonReader& r, UploadFileData& out);
void from_json_value(const Json& v, UploadFileData& out);
void read_json(JsonReader& r, UploadFileCallOptions& out);
UploadFileCallOptions parse_upload_file_call_options(std::string_view text);

}  // namespace drelvo::core
