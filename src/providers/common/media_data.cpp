#include "providers/common/media_data.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/common/base64.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "providers/common/json_lookup.hpp"

namespace drelvo::providers::common {

using core::Json;

std::vector<std::uint8_t> decode_base64_argument(std::string_view text) {
  auto bytes = core::base64_decode(text);
  if (!bytes) throw core::CoreError::invalid_argument("invalid base64: not standard base64 text with padding");
  return std::move(*bytes);
}

std::vector<std::uint8_t> file_data_bytes(const core::FileData& data) {
  if (const auto* binary = std::get_if<core::FileData::Binary>(&data.value)) return binary->bytes;
  return decode_base64_argument(std::get<core::FileData::Base64>(data.value).text);
}

std::optional<std::vector<float>> embedding_floats(const Json& array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(array.size());
  for (const Json& v : array) {
    double value = 0;
    if (v.is_number_unsigned()) {
      value = static_cast<double>(v.get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      value = static_cast<double>(v.get<std::int64_t>());
    } else if (v.is_number_float()) {
      value = v.get<double>();
    } else {
      return std::nullopt;
    }
    const auto f = static_cast<float>(value);
    if (!std::isfinite(f)) return std::nullopt;
    out.push_back(f);
  }
  return out;
}

core::CoreError undecodable_embedding(std::size_t index) {
  return core::CoreError::invalid_response_data("embedding " + std::to_string(index) +
                                                " of the answer cannot be decoded");
}

std::vector<float> decode_le_f32_bytes(std::span<const std::uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  if constexpr (std::endian::native == std::endian::little) {
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  } else {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const std::uint8_t* b = bytes.data() + 4 * i;
      const std::uint32_t u = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
                              std::uint32_t{b[3]} << 24;
      out[i] = std::bit_cast<float>(u);
    }
  }
  return out;
}

void check_embedding_count(std::size_t vectors, std::size_t texts) {
  if (vectors == texts) return;
  std::string message = "the answer has ";
  message += std::to_string(vectors);
  message += vectors == 1 ? " embedding for " : " embeddings for ";
  message += std::to_string(texts);
  message += texts == 1 ? " text" : " texts";
  throw core::CoreError::invalid_response_data(std::move(message));
}

core::Warning unsent_option(std::string_view provider, std::string_view key, std::string details) {
  std::string feature = "provider_options.";
  feature.append(provider);
  if (!key.empty()) {
    feature.push_back('.');
    feature.append(key);
  }
  return core::Warning::Unsupported{std::move(feature), std::move(details)};
}

namespace {

bool has_type(const Json& value, OptionType type) {
  switch (type) {
    case OptionType::String: return value.is_string();
    case OptionType::Count: return non_negative_integer(&value).has_value();
    case OptionType::Number: return value.is_number();
    case OptionType::StringList:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const Json& v) { return v.is_string(); });
    case OptionType::Object: return value.is_object();
    case OptionType::Any: return true;
  }
  return true;
}

std::string_view expected(OptionType type) {
  switch (type) {
    case OptionType::String: return "a string";
    case OptionType::Count: return "a non-negative integer";
    case OptionType::Number: return "a number";
    case OptionType::StringList: return "an array of strings";
    case OptionType::Object: return "an object";
    case OptionType::Any: break;
  }
  return "a value";
}

}  // namespace

void warn_unread_options(const std::optional<core::StringMap<Json>>& provider_options, std::string_view provider,
                         std::initializer_list<OptionRule> rules, std::vector<core::Warning>& warnings) {
  if (provider_options) warn_unread_options(*provider_options, provider, rules, warnings);
}

void warn_unread_options(const core::StringMap<Json>& provider_options, std::string_view provider,
                         std::initializer_list<OptionRule> rules, std::vector<core::Warning>& warnings) {
  const Json* entry = provider_options.find(provider);
  if (entry == nullptr) return;
  if (!entry->is_object()) {
    warnings.push_back(unsent_option(provider, "", "an object is expected, got " + core::to_json_text(*entry) +
                                                       "; nothing of it is sent"));
    return;
  }
  for (const auto& [key, value] : entry->items()) {
    const auto rule = std::find_if(rules.begin(), rules.end(), [&key = key](const OptionRule& r) { return r.key == key; });
    if (rule == rules.end()) {
      warnings.push_back(unsent_option(provider, key, "not a setting of this model; not sent to the service"));
    } else if (!has_type(value, rule->type)) {
      const bool list = rule->type == OptionType::StringList && value.is_array();
      warnings.push_back(unsent_option(provider, key,
                                       std::string(expected(rule->type)) + " is expected, got " +
                                           core::to_json_text(value) +
                                           (list ? "; the items that are no string are not sent" : "; not sent")));
    }
  }
}

const Json* provider_entry_object(const core::StringMap<Json>& provider_options, std::string_view provider) {
  const Json* entry = provider_options.find(provider);
  return entry && entry->is_object() ? entry : nullptr;
}

const Json* provider_entry_object(const std::optional<core::StringMap<Json>>& provider_options,
                                  std::string_view provider) {
  return provider_options ? provider_entry_object(*provider_options, provider) : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::vector<float>> decode_le_f32_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t size = core::base64_decoded_size(text);
  if (size % 4 != 0) return std::nullopt;
  std::vector<float> out;
  if constexpr (std::endian::native == std::endian::little) {
    // Straight into the floats' storage: vectors are megabytes, copies count.
    out.resize(size / 4);
    if (!core::base64_decode_to(text, reinterpret_cast<std::uint8_t*>(out.data()))) return std::nullopt;
  } else {
    auto bytes = core::base64_decode(text);
    if (!bytes) return std::nullopt;
    out = decode_le_f32_bytes(*bytes);
  }
  for (float f : out) {
    if (!std::isfinite(f)) return std::nullopt;
  }
  return out;
}

std::vector<std::string> collect_string_members(const Json& array, std::string_view key) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& element : array) {
    const Json* member = json_member(element, key);
    if (member && member->is_string()) out.push_back(member->get<std::string>());
  }
  return out;
}

}  // namespace drelvo::providers::common
