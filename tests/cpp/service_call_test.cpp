/*
 * Checks how a call to a model service is assembled and how its errors are kept free of
 * credentials. json_service_call joins headers with a JSON body and takes recording, cancellation,
 * timeout and retry count from the call's options, while endpoint_request builds a request from
 * the endpoint alone. The last test runs the other way: call_credentials gathers the secrets out
 * of a finished call, and error_in_answer and without_credentials replace those values in error
 * text.
 */
#include "providers/common/service_call.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/model/core_error.hpp"
#include "support/recorder_spy.hpp"

using namespace drelvo;
using namespace drelvo::providers::common;
using core::parse_json_value;
using core::to_json_text;

TEST(ServiceCall, AuthAndHeaderOrder) {
  core::CallOptions options;
  options.headers = core::StringMap<std::string>{{"X-Call", "c"}, {"x-api-key", "call-key"}};
  const auto endpoint_headers = std::optional<core::StringMap<std::string>>({{"X-Endpoint", "e"}, {"X-Own", "from endpoint"}});
  // Later sources win by name: the provider's own headers, then the endpoint's, then the call's.
  // An override changes the value but keeps the position, so x-api-key stays first while its value
  // goes from k to call-key, and names not seen before are appended.
  const auto headers =
      request_headers(HeaderKey{"x-api-key", "k"}, {{"X-Own", "o"}, {"X-Version", "1"}}, endpoint_headers, &options);
  EXPECT_EQ(core::HeaderList(headers.begin(), headers.end()),
            (core::HeaderList{{"x-api-key", "call-key"}, {"X-Own", "from endpoint"}, {"X-Version", "1"},
                              {"X-Endpoint", "e"}, {"X-Call", "c"}}));

  // An empty token still yields the header, with the space after the scheme.
  EXPECT_EQ(*auth_headers(BearerToken{""}).find("Authorization"), "Bearer ");
  EXPECT_TRUE(auth_headers(SigV4{}).empty());  // signed when sent instead
}

TEST(ServiceCall, JsonCallTakesTheCallsSettings) {
  auto endpoint = endpoint_at("https://h/v1");
  endpoint.retry = transport::RetryPolicy{std::chrono::milliseconds(5), 4, 3};
  auto spy = std::make_shared<test::RecorderSpy>();
  core::CallOptions options;
  options.max_retries = 0;
  options.recording = test::spy_handle(spy, "call-7");
  options.cancel_signal = core::CancelSignal();
  options.timeout = core::TimeoutConfiguration{1000, std::nullopt, std::nullopt};

  const auto call = json_service_call(endpoint, options, endpoint.base_url + "/x", {{"A", "1"}}, core::Json{{"k", 1}});
  EXPECT_EQ(call.request.method, transport::HttpMethod::Post);
  EXPECT_EQ(call.request.url, "https://h/v1/x");
  EXPECT_EQ(call.request.headers, (core::HeaderList{{"A", "1"}, {"Content-Type", "application/json"}}));
  // A content type among the caller's headers gives way to the body's own: one is sent.
  const auto typed = json_service_call(endpoint, options, endpoint.base_url + "/x",
                                       {{"content-type", "text/plain"}, {"Content-Type", "a/b"}, {"A", "1"}}, {});
  EXPECT_EQ(typed.request.headers, (core::HeaderList{{"A", "1"}, {"Content-Type", "application/json"}}));
  // The body is written once, and that text is what the result may show.
  ASSERT_NE(sent_json_text(call), nullptr);
  EXPECT_EQ(*sent_json_text(call), R"({"k":1})");
  // Compares pointers, not characters: a second serialization with equal text would fail here.
  EXPECT_EQ(std::get<transport::JsonTextBody>(call.request.body).text, sent_json_text(call));
  EXPECT_EQ(call.request.recording->call_id, "call-7");
  // Fired only after the request was built, which shows that the request shares the signal's state
  // and holds no snapshot of it.
  options.cancel_signal->fire();
  EXPECT_TRUE(call.request.cancel->is_cancelled());
  // The call's 0 replaces the endpoint's 4, but only the count changes: the backoff factor of 3
  // still comes from the endpoint's policy.
  EXPECT_EQ(call.retry.max_retries, 0u);
  EXPECT_EQ(call.retry.backoff_factor, 3u);
  EXPECT_EQ(call.timeout->total_ms, 1000u);
  EXPECT_EQ(call.error_paths.message_path.size(), 2u);
  // A generation gets ten minutes an attempt, and is not sent twice for being slow.
  EXPECT_EQ(call.attempt, (transport::AttemptLimit{600'000, false}));

  // Outside a call: nothing of a call, the endpoint's policy as it is.
  const auto listing = endpoint_request(endpoint, transport::HttpMethod::Get, "https://h/v1/models", {});
  EXPECT_FALSE(listing.request.recording || listing.request.cancel || listing.timeout);
  EXPECT_TRUE(std::holds_alternative<transport::EmptyBody>(listing.request.body));
  EXPECT_EQ(listing.retry.max_retries, 4u);
  EXPECT_EQ(listing.attempt, transport::AttemptLimit{});
}

TEST(ServiceCall, BodyOverridesOfProviderAndCall) {
  const auto provider = parse_json_value(R"({"a":1,"b":{"c":2}})");
  const auto call = parse_json_value(R"({"b":{"c":null},"d":3})");
  // Objects merge member by member with the call winning, and its null is kept as a value and does
  // not remove the member: b.c goes from 2 to null while a stays.
  EXPECT_EQ(to_json_text(*effective_body_overrides(provider, call)), R"({"a":1,"b":{"c":null},"d":3})");
  EXPECT_EQ(effective_body_overrides(std::nullopt, call), call);
  EXPECT_EQ(to_json_text(*effective_body_overrides(provider, std::nullopt)), R"({"a":1,"b":{"c":2}})");
}

// An answer's error shows none of what the request carried as a credential.
TEST(ServiceCall, ErrorInAnAnswerShowsNoCredential) {
  auto call = json_service_call(endpoint_at("https://user:url-secret-1@h/v1"), {}, "https://user:url-secret-1@h/v1/x",
                                {{"Authorization", "Bearer sk-header-key-1"}, {"X-Other", "not-a-secret"}}, {});
  // Has to be set before call_credentials runs, since the signing keys are read from the call
  // itself.
  call.signing = SigV4{{"AKID", "signing-secret-1", "us-east-1", std::string("session-token-1")}, "bedrock"};
  const std::vector<std::string> sent = call_credentials(call);
  // The lambda refers to sent, so that list has to outlive the uses of credentials.
  const CallCredentials credentials = [&] { return sent; };
  for (const char* secret : {"sk-header-key-1", "url-secret-1", "signing-secret-1", "session-token-1"})
    EXPECT_NE(std::find(sent.begin(), sent.end(), secret), sent.end()) << secret;
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "not-a-secret"), sent.end());

  // In the code the words quote, and across the cut of a long error's text.
  const std::string long_text = R"({"error":{"detail":")" + std::string(280, 'x') + R"(sk-header-key-1"}})";
  // In the long body 300 characters come before the key, 20 of JSON and 280 of filler.
  for (const std::string& body : {std::string(R"({"error":{"type":"auth","code":"sk-header-key-1"}})"), long_text}) {
    const auto error = error_in_answer(body, credentials);
    ASSERT_TRUE(error) << body;
    const core::ApiCallError& e = *error->api();
    // Looks for the first seven characters of the key only, so a key cut short by the length limit
    // is caught too.
    for (const std::string& text : {e.message, e.response_body.value_or(""), e.provider_code.value_or("")})
      EXPECT_EQ(text.find("sk-head"), std::string::npos) << text;
    EXPECT_NE(e.response_body->find("[REDACTED]"), std::string::npos);
  }
  EXPECT_EQ(error_in_answer(R"({"error":{"type":"auth","code":"sk-header-key-1"}})", credentials)->display(),
            "API call error: the service answered with an error in place of a result: auth (code [REDACTED])");
  EXPECT_FALSE(error_in_answer(R"({"choices":[]})", credentials));

  // Here the error already exists, and the list of secrets is applied to its message and provider
  // code afterwards.
  core::ApiCallError quoted;
  quoted.message = "Incorrect key sk-header-key-1";
  quoted.provider_code = "sk-header-key-1";
  const auto redacted = without_credentials(core::CoreError::api_call(quoted), sent);
  EXPECT_EQ(redacted.api()->message, "Incorrect key [REDACTED]");
  EXPECT_EQ(redacted.api()->provider_code, "[REDACTED]");
}
