// The options documents of image and video generation, with their input
// files (inline or by URL), frame images and the two dimension records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/json/string_map.hpp"
#include "core/model/cancel_signal.hpp"
#include "core/model/file_data.hpp"
#include "core/model/timeout_configuration.hpp"

namespace drelvo::core {

class JsonReader;

// Width by height in pixels; "1024x768" for the services.
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// "16:9" for the services.
struct AspectRatio {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const AspectRatio&) const = default;
};

std::string display_size(const Size& size);
std::string display_aspect_ratio(const AspectRatio& ratio);

// A file given inline, with its media type.
struct InlineFile {
  std::string media_type;
  FileData data;
};

struct ImageFile {
  using File = InlineFile;
  struct Url {
    std::string url;
  };
  std::variant<File, Url> value;
};

struct VideoFile {
  using File = InlineFile;
  struct Url {
    std::string url;
    std::optional<std::string> media_type;
  };
  std::variant<File, Url> value;
};

enum class VideoFrameType : std::uint8_t { FirstFrame, LastFrame };

struct VideoFrameImage {
  VideoFile image;
  VideoFrameType frame_type = VideoFrameType::FirstFrame;
};

struct ImageCallOptions {
  std::optional<std::string> prompt;
  std::uint32_t n = 1;
  std::optional<Size> size;
  std::optional<AspectRatio> aspect_ratio;
  std::optional<std::uint64_t> seed;
  std::optional<std::vector<ImageFile>> files;
  std::optional<ImageFile> mask;
  StringMap<Json> provider_options;
  std::optional<StringMap<std::string>> headers;
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

struct VideoCallOptions {
  std::optional<std::string> prompt;
  std::uint32_t n = 1;
  std::optional<AspectRatio> aspect_ratio;
  std::optional<Size> resolution;
  std::optional<std::uint32_t> duration;  // seconds
  std::optional<std::uint32_t> fps;
  std::optional<std::uint64_t> seed;
  std::optional<VideoFile> image;
  std::optional<std::vector<VideoFrameImage>> frame_images;
  std::optional<std::vector<VideoFile>> input_references;
  std::optional<bool> generate_audio;
  StringMap<Json> provider_options;
  std::optional<StringMap<std::string>> headers;
  // Bounds the whole call, polling included; only `total_ms` applies.
  std::optional<TimeoutConfiguration> timeout;
  std::optional<CancelSignal> cancel_signal;  // not part of the JSON form
};

void read_json(JsonReader& r, Size& out);
void read_json(JsonReader& r, AspectRatio& out);
void read_json(JsonReader& r, ImageFile& out);
void read_json(JsonReader& r, VideoFile& out);
void read_json(JsonReader& r, VideoFrameType& out);
void read_json(JsonReader& r, VideoFrameImage& out);
void read_json(JsonReader& r, ImageCallOptions& out);
void read_json(JsonReader& r, VideoCallOptions& out);
void from_json_value(const Json& v, Size& out);
void from_json_value(const Json& v, AspectRatio& out);
void from_json_value(const Json& v, ImageFile& out);
void from_json_value(const Json& v, VideoFile& out);
void from_json_value(const Json& v, VideoFrameType& out);
void from_json_value(const Json& v, VideoFrameImage& out);

ImageCallOptions parse_image_call_options(std::string_view text);
VideoCallOptions parse_video_call_options(std::string_view text);

}  // namespace drelvo::core
