#include "providers/openai/capabilities.hpp"

#include <optional>

namespace drelvo::providers::openai {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digit run at the front of `s` and advances past it. The value is
// empty when the run does not fit in 32 bits: such a number counts as none.
std::optional<std::uint32_t> take_digits(std::string_view& s) {
  std::uint64_t value = 0;
  bool fits = true;
  std::size_t n = 0;
  while (n < s.size() && is_digit(s[n])) {
    if (fits) {
      value = value * 10 + static_cast<std::uint64_t>(s[n] - '0');
      if (value > UINT32_MAX) fits = false;
    }
    ++n;
  }
  s.remove_prefix(n);
  if (!fits) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> o_series_number(std::string_view id) {
  if (id.size() < 2 || id[0] != 'o' || !is_digit(id[1])) return std::nullopt;
  id.remove_prefix(1);
  return take_digits(id);
}

struct GptVersion {
  std::uint32_t major = 0;
  std::optional<std::uint32_t> minor;
  bool chat = false;
  bool nano = false;
};

std::optional<GptVersion> gpt_version(std::string_view id) {
  constexpr std::string_view prefix = "gpt-";
  if (!id.starts_with(prefix) || id.size() == prefix.size() || !is_digit(id[prefix.size()])) return std::nullopt;
  std::string_view rest = id.substr(prefix.size());
  const auto major = take_digits(rest);
  if (!major) return std::nullopt;
  GptVersion v;
  v.major = *major;
  if (rest.size() >= 2 && rest[0] == '.' && is_digit(rest[1])) {
    rest.remove_prefix(1);
    v.minor = take_digits(rest);
  }
  while (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
  v.chat = !v.minor && rest.starts_with("chat");
  v.nano = rest.starts_with("nano");
  return v;
}

}  // namespace

OpenAIModelCapabilities openai_model_capabilities(std::string_view model_id) {
  const auto o = o_series_number(model_id);
  const auto gpt = gpt_version(model_id);
  const bool current_gpt = gpt && gpt->major >= 5 && !gpt->chat;
  const bool o3_or_later = o && *o >= 3;

  OpenAIModelCapabilities caps;
  caps.is_reasoning_model = o.has_value() || current_gpt;
  caps.supports_flex_processing = o3_or_later || current_gpt;
  caps.supports_priority_processing =
      o3_or_later || model_id.starts_with("gpt-4") || (current_gpt && !gpt->nano);
  caps.supports_non_reasoning_parameters =
      gpt && (gpt->major >= 6 || (gpt->major == 5 && gpt->minor && *gpt->minor != 0));
  caps.refuses_reasoning_effort = gpt && (gpt->major < 5 || gpt->chat);
  caps.system_message_mode = caps.is_reasoning_model ? SystemMessageMode::Developer : SystemMessageMode::System;
  return caps;
}

}  // namespace drelvo::providers::openai
