/*
 * Builds the error values of the core and turns them into display text and JSON. Each error holds
 * a kind and the data that belongs to it, and a table indexed by kind supplies its names and the
 * start of its message. The display text is put together once, in the constructor, so the data
 * must be in place by then.
 */
#include "core/model/core_error.hpp"

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {
namespace {

struct KindInfo {
  std::string_view name;
  std::string_view label;
  std::string_view prefix;  // display text before the carried text
};

// Rows follow the order of `CoreErrorKind`, because `info` uses the enum value as index. A surplus
// row does not compile, but a missing one leaves an empty entry at the end.
constexpr KindInfo kKinds[kCoreErrorKindCount] = {
    {"ApiCall", "api_call", "API call error: "},
    {"JsonParse", "json_parse", "JSON parse error: "},
    {"InvalidResponseData", "invalid_response_data", "invalid response data: "},
    {"Tool", "tool", "tool error: "},
    {"InvalidArgument", "invalid_argument", "invalid argument: "},
    {"InvalidPrompt", "invalid_prompt", "invalid prompt: "},
    {"TokenExpired", "token_expired", "token expired: "},
    {"UnsupportedFunctionality", "unsupported_functionality", "unsupported functionality: "},
    {"NoSuchModel", "no_such_model", "no such model: "},
    {"NoSuchProvider", "no_such_provider", "No such provider: "},
    {"Timeout", "timeout", "request timed out: "},
    {"Aborted", "aborted", "request aborted"},
    {"Other", "other", ""},
};

const KindInfo& info(CoreErrorKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// `text` returns a reference, so it needs an object that outlives the call for errors that carry
// no string.
const std::string kEmpty;

}  // namespace

CoreError::CoreError(CoreErrorKind kind, std::string text) : kind_(kind), data_(std::move(text)) { make_display(); }

// The kind and the held alternative must agree: for `ApiCall` and `NoSuchModel`, `make_display`
// uses `std::get`, which throws on a mismatch.
CoreError::CoreError(CoreErrorKind kind, std::variant<std::monostate, std::string, ApiCallError, NoSuchModelError> data)
    : kind_(kind), data_(std::move(data)) {
  make_display();
}

CoreError CoreError::api_call(ApiCallError e) { return CoreError(CoreErrorKind::ApiCall, std::move(e)); }
CoreError CoreError::no_such_model(std::string model_id, std::string model_type) {
  return CoreError(CoreErrorKind::NoSuchModel, NoSuchModelError{std::move(model_id), std::move(model_type)});
}
CoreError CoreError::no_such_provider(std::string provider_id) {
  return CoreError(CoreErrorKind::NoSuchProvider, std::move(provider_id));
}
CoreError CoreError::aborted() { return CoreError(CoreErrorKind::Aborted, std::monostate{}); }

const std::string& CoreError::text() const {
  if (auto* s = std::get_if<std::string>(&data_)) return *s;
  return kEmpty;
}

void CoreError::make_display() {
  display_ = info(kind_).prefix;
  switch (kind_) {
    case CoreErrorKind::ApiCall: display_ += display_api_call_detail(std::get<ApiCallError>(data_)); break;
    case CoreErrorKind::NoSuchModel: display_ += std::get<NoSuchModelError>(data_).model_id; break;
    // The table entry is already the whole message, as this kind carries no data.
    case CoreErrorKind::Aborted: break;
    default: display_ += text(); break;
  }
}

// With status 429 and message "slow down" this gives "HTTP 429: slow down", with an empty message
// just "HTTP 429", and without a status the message alone.
std::string display_api_call_detail(const ApiCallError& e) {
  if (!e.status_code) return e.message;
  std::string s = "HTTP " + std::to_string(*e.status_code);
  if (!e.message.empty()) {
    s += ": ";
    s += e.message;
  }
  return s;
}

std::string display_core_error(const CoreError& e) { return e.display(); }

std::string_view core_error_kind_label(CoreErrorKind kind) { return info(kind).label; }
std::string_view core_error_kind_name(CoreErrorKind kind) { return info(kind).name; }

// The shape depends on the kind, with its name as the outer key: a tool error with text "boom"
// becomes {"Tool":"boom"}, kinds with named fields hold an inner object, and an aborted call is
// the bare string "Aborted".
void serialize_core_error(const CoreError& e, JsonWriter& w) {
  const auto name = core_error_kind_name(e.kind());
  switch (e.kind()) {
    case CoreErrorKind::Aborted:
      w.string(name);
      return;
    case CoreErrorKind::ApiCall: {
      const ApiCallError& a = *e.api();
      w.begin_object().key(name).begin_object();
      w.member("status_code", a.status_code, IfAbsent::Null);
      w.member("provider_code", a.provider_code, IfAbsent::Null);
      w.member("message", a.message);
      w.member("response_body", a.response_body, IfAbsent::Null);
      w.member("request_id", a.request_id, IfAbsent::Null);
      w.member("retry_after_ms", a.retry_after_ms, IfAbsent::Null);
      w.member("is_retryable", a.is_retryable);
      w.end_object().end_object();
      return;
    }
    case CoreErrorKind::NoSuchModel: {
      const NoSuchModelError& m = *e.no_such_model_data();
      w.begin_object().key(name).begin_object();
      w.member("model_id", m.model_id).member("model_type", m.model_type);
      w.end_object().end_object();
      return;
    }
    // Carries a plain string like the default kinds, but needs its own case to wrap it in an
    // object under "provider_id".
    case CoreErrorKind::NoSuchProvider:
      w.begin_object().key(name).begin_object().member("provider_id", e.provider_id()).end_object().end_object();
      return;
    default:
      w.begin_object().member(name, e.text()).end_object();
      return;
  }
}

std::string core_error_value(const CoreError& e) {
  std::string out;
  JsonWriter w(out);
  serialize_core_error(e, w);
  return out;
}

// Only the data category counts as invalid response data; errors of the remaining categories are
// reported as JSON parse errors.
CoreError core_error_from_json(const JsonReadError& e) {
  if (e.category() == JsonErrorCategory::Data) return CoreError::invalid_response_data(e.user_display());
  return CoreError::json_parse(e.user_display());
}

}  // namespace drelvo::core
