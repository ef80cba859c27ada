// CoreError: the one error of every operation, in thirteen kinds, with its
// display text, its JSON error value and the conversion of reading failures.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace drelvo::core {

class JsonReadError;
class JsonWriter;

enum class CoreErrorKind : std::uint8_t {
  ApiCall,
  JsonParse,
  InvalidResponseData,
  Tool,
  InvalidArgument,
  InvalidPrompt,
  TokenExpired,
  UnsupportedFunctionality,
  NoSuchModel,
  NoSuchProvider,
  Timeout,
  Aborted,
  Other,
};
inline constexpr std::size_t kCoreErrorKindCount = 13;

// A failed call to a service.
struct ApiCallError {
  std::optional<std::uint16_t> status_code;
  std::optional<std::string> provider_code;
  std::string message;
  std::optional<std::string> response_body;
  std::optional<std::string> request_id;
  std::optional<std::uint64_t> retry_after_ms;
  bool is_retryable = false;

  bool operator==(const ApiCallError&) const = default;
};

struct NoSuchModelError {
  std::string model_id;
  std::string model_type;
  bool operator==(const NoSuchModelError&) const = default;
};

class CoreError : public std::exception {
 public:
  static CoreError api_call(ApiCallError e);
  static CoreError json_parse(std::string m) { return CoreError(CoreErrorKind::JsonParse, std::move(m)); }
  static CoreError invalid_response_data(std::string m) { return CoreError(CoreErrorKind::InvalidResponseData, std::move(m)); }
  static CoreError tool(std::string m) { return CoreError(CoreErrorKind::Tool, std::move(m)); }
  static CoreError invalid_argument(std::string m) { return CoreError(CoreErrorKind::InvalidArgument, std::move(m)); }
  static CoreError invalid_prompt(std::string m) { return CoreError(CoreErrorKind::InvalidPrompt, std::move(m)); }
  static CoreError token_expired(std::string m) { return CoreError(CoreErrorKind::TokenExpired, std::move(m)); }
  static CoreError unsupported(std::string m) { return CoreError(CoreErrorKind::UnsupportedFunctionality, std::move(m)); }
  static CoreError no_such_model(std::string model_id, std::string model_type);
  static CoreError no_such_provider(std::string provider_id);
  static CoreError timeout(std::string m) { return CoreError(CoreErrorKind::Timeout, std::move(m)); }
  static CoreError aborted();
  static CoreError other(std::string m) { return CoreError(CoreErrorKind::Other, std::move(m)); }

  CoreErrorKind kind() const { return kind_; }
  // The carried text of the one-text kinds; empty for the others.
  const std::string& text() const;
  const ApiCallError* api() const { return std::get_if<ApiCallError>(&data_); }
  const NoSuchModelError* no_such_model_data() const { return std::get_if<NoSuchModelError>(&data_); }
  // The model's answer that could not be read (a JSON-parse error of
  // generate_object), kept so that the caller can log or repair it.
  const std::optional<std::string>& answer_text() const { return answer_text_; }
  CoreError&& with_answer_text(std::string text) && {
    answer_text_ = std::move(text);
    return std::move(*this);
  }
  // The provider id of NoSuchProvider.
  const std::string& provider_id() const { return text(); }

  const char* what() const noexcept override { return display_.c_str(); }
  const std::string& display() const { return display_; }

  bool operator==(const CoreError& o) const { return kind_ == o.kind_ && data_ == o.data_; }

 private:
  CoreError(CoreErrorKind kind, std::string text);
  CoreError(CoreErrorKind kind, std::variant<std::monostate, std::string, ApiCallError, NoSuchModelError> data);
  void make_display();

  CoreErrorKind kind_;
  std::variant<std::monostate, std::string, ApiCallError, NoSuchModelError> data_;
  std::optional<std::string> answer_text_;
  std::string display_;
};

std::string display_core_error(const CoreError& e);
// "HTTP 429: message", "HTTP 404", or the message alone.
std::string display_api_call_detail(const ApiCallError& e);
// Appends the error value (externally tagged by the kind name).
void serialize_core_error(const CoreError& e, JsonWriter& w);
std::string core_error_value(const CoreError& e);
std::string_view core_error_kind_label(CoreErrorKind kind);
inline std::string_view core_error_kind_label(const CoreError& e) { return core_error_kind_label(e.kind()); }
std::string_view core_error_kind_name(CoreErrorKind kind);
// Data errors become InvalidResponseData; every other category JsonParse.
CoreError core_error_from_json(const JsonReadError& e);

}  // namespace drelvo::core
