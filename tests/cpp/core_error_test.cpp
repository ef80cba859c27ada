/*
 * Pins the outward forms of CoreError, which are a display text, a JSON value and a label for its
 * kind, and the way a JsonReadError becomes a CoreError. The forms are compared as exact strings,
 * so a change in spacing, letter case or member order fails a test. The conversion goes by the
 * read error's category, which decides between JsonParse and InvalidResponseData.
 */
#include "core/model/core_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json_reader.hpp"

using namespace drelvo::core;

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError error;
    const char* display;
  };
  // For API errors the status and the message are each optional: a status alone ends the text
  // without a colon, a message alone follows the prefix directly, and with neither the prefix
  // keeps its trailing space. The model type given to no_such_model is not shown, and other adds
  // no prefix.
  const Case cases[] = {
      {CoreError::api_call({.status_code = 404}), "API call error: HTTP 404"},
      {CoreError::api_call({.status_code = 429, .message = "slow down"}), "API call error: HTTP 429: slow down"},
      {CoreError::api_call({.message = "connection refused"}), "API call error: connection refused"},
      {CoreError::api_call({}), "API call error: "},
      {CoreError::json_parse("x"), "JSON parse error: x"},
      {CoreError::invalid_response_data("x"), "invalid response data: x"},
      {CoreError::tool("x"), "tool error: x"},
      {CoreError::invalid_argument("x"), "invalid argument: x"},
      {CoreError::invalid_prompt("x"), "invalid prompt: x"},
      {CoreError::token_expired("x"), "token expired: x"},
      {CoreError::unsupported("x"), "unsupported functionality: x"},
      {CoreError::no_such_model("gpt-x", "languageModel"), "no such model: gpt-x"},
      {CoreError::no_such_provider("acme"), "No such provider: acme"},
      {CoreError::timeout("x"), "request timed out: x"},
      {CoreError::aborted(), "request aborted"},
      {CoreError::other("plain \"text\"\n"), "plain \"text\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_core_error(c.error), c.display);
}

TEST(CoreError, ErrorValues) {
  struct Case {
    CoreError error;
    const char* value;
  };
  // An error with content is an object whose one member is named after the kind; aborted has no
  // content and is a bare string. Unset API fields are written as null rather than left out.
  const Case cases[] = {
      {CoreError::api_call({.message = "boom"}),
       R"({"ApiCall":{"status_code":null,"provider_code":null,"message":"boom","response_body":null,"request_id":null,"retry_after_ms":null,"is_retryable":false}})"},
      {CoreError::api_call({.status_code = 429, .provider_code = "rate", .message = "", .response_body = "{}",
                            .request_id = "r1", .retry_after_ms = 1500, .is_retryable = true}),
       R"({"ApiCall":{"status_code":429,"provider_code":"rate","message":"","response_body":"{}","request_id":"r1","retry_after_ms":1500,"is_retryable":true}})"},
      {CoreError::aborted(), R"("Aborted")"},
      {CoreError::other("say \"hi\"\nnow"), R"({"Other":"say \"hi\"\nnow"})"},
      {CoreError::no_such_model("m", "t"), R"({"NoSuchModel":{"model_id":"m","model_type":"t"}})"},
      {CoreError::no_such_provider("p"), R"({"NoSuchProvider":{"provider_id":"p"}})"},
      {CoreError::timeout("t"), R"({"Timeout":"t"})"},
      {CoreError::unsupported("u"), R"({"UnsupportedFunctionality":"u"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(core_error_value(c.error), c.value);
}

TEST(CoreError, KindLabels) {
  // The loop casts its index to the enum, so the labels must stay in enum order, with one entry
  // for each of the kCoreErrorKindCount kinds.
  const char* labels[] = {"api_call", "json_parse", "invalid_response_data", "tool", "invalid_argument",
                          "invalid_prompt", "token_expired", "unsupported_functionality", "no_such_model",
                          "no_such_provider", "timeout", "aborted", "other"};
  for (std::size_t i = 0; i < kCoreErrorKindCount; ++i)
    EXPECT_EQ(core_error_kind_label(static_cast<CoreErrorKind>(i)), labels[i]);
}

TEST(CoreError, FromReadingFailure) {
  try {
    // The input stops inside the list after 11 characters, hence column 11. text() gives the
    // message without the prefix that display() adds further down.
    parse_json_value(R"({"a": [1, 2)");
    FAIL();
  } catch (const JsonReadError& e) {
    const CoreError c = core_error_from_json(e);
    EXPECT_EQ(c.kind(), CoreErrorKind::JsonParse);
    EXPECT_EQ(c.text(), "EOF while parsing a list at line 1 column 11");
  }
  const JsonReadError data(JsonErrorCategory::Data, "missing field `id`", 3, 1);
  const CoreError c = core_error_from_json(data);
  EXPECT_EQ(c.kind(), CoreErrorKind::InvalidResponseData);
  EXPECT_EQ(c.display(), "invalid response data: missing field `id` at line 3 column 1");
}
