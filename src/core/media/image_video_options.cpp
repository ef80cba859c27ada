#include "core/media/image_video_options.hpp"

#include "core/json/json_read.hpp"
#include "core/json/keyed_choice.hpp"

namespace drelvo::core {

namespace {

constexpr FieldInfo kSizeFields[] = {required<&Size::width>("width"), required<&Size::height>("height")};
constexpr RecordInfo kSize{"struct Size", kSizeFields, false, "an object such as {\"width\": 1024, \"height\": 1024}"};
constexpr FieldInfo kAspectRatioFields[] = {required<&AspectRatio::width>("width"),
                                            required<&AspectRatio::height>("height")};
constexpr RecordInfo kAspectRatio{"struct AspectRatio", kAspectRatioFields, false,
                                  "an object such as {\"width\": 16, \"height\": 9}"};

// The file inputs name `Base64` before `Binary` when the data's kind is unknown.
constexpr FieldInfo kInlineFileFields[] = {
    required<&InlineFile::media_type>("media_type"),
    FieldInfo{"data", Missing::Required,
              [](JsonReader& r, void* o) {
                static_cast<InlineFile*>(o)->data = read_file_data(r, FileDataNames::Base64First);
              },
              [](const Json& v, void* o) { from_json_value(v, static_cast<InlineFile*>(o)->data); }, nullptr},
};
constexpr std::string_view kFileKindNames[] = {"File", "Url"};

constexpr FieldInfo kImageUrlFields[] = {required<&ImageFile::Url::url>("url")};
constexpr RecordInfo kImageFileKinds[] = {
    {"struct variant ImageFile::File", kInlineFileFields},
    {"struct variant ImageFile::Url", kImageUrlFields},
};
constexpr RecordChoiceInfo kImageFile{kFileKindNames, kImageFileKinds};

constexpr FieldInfo kVideoUrlFields[] = {required<&VideoFile::Url::url>("url"),
                                         optional<&VideoFile::Url::media_type>("media_type")};
constexpr RecordInfo kVideoFileKinds[] = {
    {"struct variant VideoFile::File", kInlineFileFields},
    {"struct variant VideoFile::Url", kVideoUrlFields},
};
constexpr RecordChoiceInfo kVideoFile{kFileKindNames, kVideoFileKinds};

constexpr std::string_view kVideoFrameTypeNames[] = {"FirstFrame", "LastFrame"};

constexpr FieldInfo kVideoFrameImageFields[] = {required<&VideoFrameImage::image>("image"),
                                                required<&VideoFrameImage::frame_type>("frame_type")};
constexpr RecordInfo kVideoFrameImage{"struct VideoFrameImage", kVideoFrameImageFields};

constexpr FieldInfo kImageCallOptionsFields[] = {
    optional<&ImageCallOptions::prompt>("prompt"),
    defaulted_or_null<&ImageCallOptions::n, 1u>("n"),
    optional<&ImageCallOptions::size>("size"),
    optional<&ImageCallOptions::aspect_ratio>("aspect_ratio"),
    optional<&ImageCallOptions::seed>("seed"),
    optional<&ImageCallOptions::files>("files"),
    optional<&ImageCallOptions::mask>("mask"),
    defaulted_or_null<&ImageCallOptions::provider_options>("provider_options"),
    optional<&ImageCallOptions::headers>("headers"),
    defaulted<&ImageCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kImageCallOptions{"struct ImageCallOptions", kImageCallOptionsFields};

constexpr FieldInfo kVideoCallOptionsFields[] = {
    optional<&VideoCallOptions::prompt>("prompt"),
    defaulted_or_null<&VideoCallOptions::n, 1u>("n"),
    optional<&VideoCallOptions::aspect_ratio>("aspect_ratio"),
    optional<&VideoCallOptions::resolution>("resolution"),
    optional<&VideoCallOptions::duration>("duration"),
    optional<&VideoCallOptions::fps>("fps"),
    optional<&VideoCallOptions::seed>("seed"),
    optional<&VideoCallOptions::image>("image"),
    optional<&VideoCallOptions::frame_images>("frame_images"),
    optional<&VideoCallOptions::input_references>("input_references"),
    optional<&VideoCallOptions::generate_audio>("generate_audio"),
    defaulted_or_null<&VideoCallOptions::provider_options>("provider_options"),
    optional<&VideoCallOptions::headers>("headers"),
    defaulted<&VideoCallOptions::timeout>("timeout"),
};
constexpr RecordInfo kVideoCallOptions{"struct VideoCallOptions", kVideoCallOptionsFields};

}  // namespace

std::string display_size(const Size& s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string display_aspect_ratio(const AspectRatio& a) {
  return std::to_string(a.width) + ":" + std::to_string(a.height);
}

void read_json(JsonReader& r, Size& out) { read_record(r, &out, kSize); }
void read_json(JsonReader& r, AspectRatio& out) { read_record(r, &out, kAspectRatio); }
void read_json(JsonReader& r, ImageFile& out) { read_record_choice(r, out.value, kImageFile); }
void read_json(JsonReader& r, VideoFile& out) { read_record_choice(r, out.value, kVideoFile); }
void read_json(JsonReader& r, VideoFrameType& out) {
  out = static_cast<VideoFrameType>(r.read_unit_enum(kVideoFrameTypeNames, std::size(kVideoFrameTypeNames)));
}
void read_json(JsonReader& r, VideoFrameImage& out) { read_record(r, &out, kVideoFrameImage); }
void read_json(JsonReader& r, ImageCallOptions& out) { read_record(r, &out, kImageCallOptions); }
void read_json(JsonReader& r, VideoCallOptions& out) { read_record(r, &out, kVideoCallOptions); }

void from_json_value(const Json& v, Size& out) { record_from_value(v, &out, kSize); }
void from_json_value(const Json& v, AspectRatio& out) { record_from_value(v, &out, kAspectRatio); }
void from_json_value(const Json& v, ImageFile& out) { record_choice_from_value(v, out.value, kImageFile); }
void from_json_value(const Json& v, VideoFile& out) { record_choice_from_value(v, out.value, kVideoFile); }
void from_json_value(const Json& v, VideoFrameType& out) {
  out = static_cast<VideoFrameType>(unit_enum_from_value(v, kVideoFrameTypeNames));
}
void from_json_value(const Json& v, VideoFrameImage& out) { record_from_value(v, &out, kVideoFrameImage); }

ImageCallOptions parse_image_call_options(std::string_view text) { return read_document<ImageCallOptions>(text); }
VideoCallOptions parse_video_call_options(std::string_view text) { return read_document<VideoCallOptions>(text); }

}  // namespace drelvo::core
