// Data of the media models: inline files decoded to bytes, vectors of
// 32-bit floats read from JSON numbers or little-endian bytes, string
// members collected from the elements of an answer's list, and the
// warnings for provider options a model does not send.
#pragma once

#include <cstdint>
#include <optional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_fwd.hpp"
#include "core/model/core_error.hpp"
#include "core/json/string_map.hpp"
#include "core/model/file_data.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// Standard base64 with padding; throws CoreError InvalidArgument
// "invalid base64: ..." for anything else.
std::vector<std::uint8_t> decode_base64_argument(std::string_view text);
// The bytes of inline data, decoding base64 text as above.
std::vector<std::uint8_t> file_data_bytes(const core::FileData& data);

// One vector of an embedding answer: a JSON array of numbers, each rounded
// to the nearest float. Nothing when it is no array, holds anything but a
// number, or a number beyond the float range: a vector short of a dimension
// or holding what no float is would pass for a good one.
std::optional<std::vector<float>> embedding_floats(const core::Json& array);
// Groups of 4 bytes, least significant first; `bytes.size()` is a multiple of 4.
std::vector<float> decode_le_f32_bytes(std::span<const std::uint8_t> bytes);
// Base64 text of such bytes; nothing when it is not standard base64, does
// not decode to whole floats, or holds a NaN or an infinity.
std::optional<std::vector<float>> decode_le_f32_base64(std::string_view text);
// The error of an answer whose vector `index` is none of the above.
core::CoreError undecodable_embedding(std::size_t index);

// The vectors of an answer set against the texts of the call: a different
// count is InvalidResponseData, since vectors and texts pair by position.
void check_embedding_count(std::size_t vectors, std::size_t texts);

// The Unsupported warning of a provider option that is not sent; its
// feature names the option as "provider_options.{provider}.{key}".
core::Warning unsent_option(std::string_view provider, std::string_view key, std::string details);
// A provider option a model reads, and the JSON type it takes.
enum class OptionType : std::uint8_t { String, Count, Number, StringList, Object, Any };
struct OptionRule {
  std::string_view key;
  OptionType type;
};
// Warnings for what of the entry `provider` a model does not send: an
// entry that is not an object, members not in `rules`, and members of
// another type than their rule's (a list with an item that is no string
// included).
void warn_unread_options(const core::StringMap<core::Json>& provider_options, std::string_view provider,
                         std::initializer_list<OptionRule> rules, std::vector<core::Warning>& warnings);
void warn_unread_options(const std::optional<core::StringMap<core::Json>>& provider_options, std::string_view provider,
                         std::initializer_list<OptionRule> rules, std::vector<core::Warning>& warnings);

// The entry `provider` of a call's provider options when it is a JSON object.
const core::Json* provider_entry_object(const core::StringMap<core::Json>& provider_options, std::string_view provider);
const core::Json* provider_entry_object(const std::optional<core::StringMap<core::Json>>& provider_options,
                                        std::string_view provider);

// A JSON integer that is not negative; nothing for any other value.
std::optional<std::uint64_t> non_negative_integer(const core::Json* value);

// The string member `key` of every element that has one, in order.
std::vector<std::string> collect_string_members(const core::Json& array, std::string_view key);

}  // namespace drelvo::providers::common
