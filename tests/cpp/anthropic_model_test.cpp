#include "providers/anthropic/model.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/common/digest.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_writer.hpp"
#include "core/redaction/sensitive_names.hpp"
#include "providers/aws/sigv4.hpp"
#include "support/chat_support.hpp"
#include "support/recorder_spy.hpp"
#include "support/sigv4_check.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers::anthropic;
using core::Json;
using core::parse_json_value;

namespace {

constexpr const char* kAnswer =
    R"({"id":"msg_9","type":"message","content":[{"type":"text","text":"ok"}],"usage":{"input_tokens":2,"output_tokens":1}})";

test::Handler answer(int status, std::string body) {
  return [status, body](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(status, {{"Content-Type", "application/json"}}, body);
  };
}

core::CallOptions with_mcp_token(core::CallOptions options) {
  options.provider_options = core::StringMap<Json>{
      {"anthropic", parse_json_value(R"({"mcpServers":[{"type":"url","name":"s","url":"https://m","authorizationToken":"tok-9"}]})")}};
  return options;
}

}  // namespace

TEST(AnthropicModel, Headers) {
  auto settings = anthropic_settings_new("sk-1");
  settings.headers = core::StringMap<std::string>{{"x-team", "settings"}, {"x-both", "settings"}};
  auto options = test::user_says("hi");
  options.headers = core::StringMap<std::string>{{"x-both", "call"}, {"anthropic-beta", "caller-beta"}, {"X-Api-Key", "other"}};

  auto h = anthropic_request_headers(settings, options, {});
  EXPECT_EQ(*h.find("anthropic-version"), "2023-06-01");
  EXPECT_EQ(h.find("x-api-key"), nullptr);  // one header of a name, whatever its case
  EXPECT_EQ(*h.find("X-Api-Key"), "other");
  EXPECT_EQ(*h.find("x-team"), "settings");
  EXPECT_EQ(*h.find("x-both"), "call");
  EXPECT_EQ(*h.find("anthropic-beta"), "caller-beta");

  h = anthropic_request_headers(settings, options, BetaSet{"b-two", "a-one"});
  EXPECT_EQ(*h.find("anthropic-beta"), "a-one,b-two");

  settings.auth_token = "tok";
  h = anthropic_request_headers(settings, test::user_says("hi"), {});
  EXPECT_EQ(h.find("x-api-key"), nullptr);
  EXPECT_EQ(*h.find("Authorization"), "Bearer tok");
}

TEST(AnthropicModel, GenerateMergesOverridesAndMasksTheToken) {
  test::HttpTestServer server(answer(200, kAnswer));
  auto settings = anthropic_settings_with_base_url(anthropic_settings_new("sk-1"), server.url("/v1/"));
  settings.body_overrides = parse_json_value(R"({"a":1,"b":2})");
  const auto model = anthropic_messages_model(settings, "claude-sonnet-4-5");
  auto options = with_mcp_token(test::user_says("hi"));
  options.body_overrides = parse_json_value(R"({"b":null,"c":3})");

  const auto result = transport::block_on(model->do_generate(options));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/messages");
  const Json sent = parse_json_value(request.body);
  EXPECT_EQ(sent["a"], 1);
  EXPECT_FALSE(sent.contains("b"));
  EXPECT_EQ(sent["c"], 3);
  EXPECT_EQ(sent["mcp_servers"][0]["authorization_token"], "tok-9");
  EXPECT_EQ(parse_json_value(*result.request_body.text())["mcp_servers"][0]["authorization_token"], core::kRedacted);

  EXPECT_EQ(result.finish_reason.unified, core::UnifiedFinishReason::Other);
  EXPECT_FALSE(result.finish_reason.raw);
  EXPECT_EQ(result.response.model_id, "");
  EXPECT_EQ(result.response.id, "msg_9");
}

TEST(AnthropicModel, ErrorsAndRetries) {
  test::HttpTestServer server(answer(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"));
  auto settings = anthropic_settings_with_base_url(anthropic_settings_new("sk-1"), server.url(""));
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 2, 2};
  const auto model = anthropic_messages_model(settings, "claude-sonnet-4-5");
  auto options = test::user_says("hi");
  options.max_retries = 0;
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(options)); });
  EXPECT_EQ(error.kind(), core::CoreErrorKind::ApiCall);
  EXPECT_NE(error.display().find("Overloaded"), std::string::npos);
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_THROW(transport::block_on(model->do_stream(options)), core::CoreError);
}

TEST(AnthropicModel, Describe) {
  auto settings = anthropic_settings_new("sk-secret");
  const auto plain = anthropic_messages_model(settings, "m")->describe();
  EXPECT_EQ(plain.provider, "anthropic.messages");
  EXPECT_EQ(plain.api_key_source, "explicit");
  EXPECT_EQ(core::to_json_text(*plain.provider_options),
            R"({"headers":null,"api_version":"2023-06-01","max_retries":2,"body_overrides":null})");

  settings.body_overrides = parse_json_value(R"({"mcp_servers":[{"name":"s","authorization_token":"tok-9"}]})");
  const auto record = anthropic_messages_model(settings, "m")->describe();
  const auto text = core::to_json_text(*record.provider_options);
  EXPECT_EQ(text.find("tok-9"), std::string::npos);
  EXPECT_EQ(text.find("sk-secret"), std::string::npos);
}

TEST(AnthropicAwsModel, RequestsAndDescribe) {
  test::HttpTestServer server(answer(200, kAnswer));
  auto settings = anthropic_aws_settings_with_base_url(anthropic_aws_settings_new("aws-key", "us-east-1"), server.url("/v1/"));
  const auto model = new_anthropic_aws_model(settings, "claude-sonnet-4-5");
  auto options = with_mcp_token(test::user_says("hi"));
  transport::block_on(model->do_generate(options));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "aws-key");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.header_count("anthropic-beta"), 0u);  // even though MCP asked for one

  EXPECT_EQ(anthropic_aws_settings_new("k", "eu-west-3").base_url, "https://aws-external-anthropic.eu-west-3.api.aws/v1");
  const auto record = model->describe();
  EXPECT_EQ(record.provider, "anthropic-aws");
  EXPECT_EQ(core::to_json_text(*record.provider_options),
            R"({"auth_kind":"api_key","api_version":"2023-06-01","workspace_id":null})");
  for (const char* region : {"evil.example/x?", "", "US-EAST-1", "a.b"})
    EXPECT_EQ(test::error_of([&] { anthropic_aws_settings_new("k", region); }).kind(),
              core::CoreErrorKind::InvalidArgument)
        << region;
}

namespace {

void expect_valid_signature(const test::ReceivedRequest& request, const providers::common::AwsCredentials& credentials) {
  test::expect_valid_sigv4(request, credentials, "aws-external-anthropic");
}

}  // namespace

TEST(AnthropicAwsModel, SigV4SignsTheBytesSent) {
  test::HttpTestServer server(answer(200, kAnswer));
  const providers::common::AwsCredentials credentials{"AKIDEXAMPLE", "wJalr-secret-key", "eu-west-3", "session-tok-7"};
  // A path that is already percent-encoded is signed as it is sent.
  AnthropicAwsSettings settings =
      anthropic_aws_settings_with_base_url(anthropic_aws_settings_new("k", "eu-west-3"), server.url("/p/a%3Ab%20c/v1"));
  settings.auth = credentials;
  settings.workspace_id = "ws-1";
  const auto model = new_anthropic_aws_model(settings, "anthropic.claude:1 \u00e9");

  auto spy = std::make_shared<test::RecorderSpy>();
  auto options = with_mcp_token(test::user_says("h\u00e9 \"quoted\""));
  options.headers = core::StringMap<std::string>{{"x-call", "  two   words "}, {"content-type", "application/json"}};
  options.recording = test::spy_handle(spy);
  transport::block_on(model->do_generate(options));
  transport::block_on(model->do_stream(test::user_says("hi")));  // opening is enough: the signature is checked on arrival

  ASSERT_EQ(server.request_count(), 2u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target, "/p/a%3Ab%20c/v1/messages");
    expect_valid_signature(request, credentials);
    const auto authorization = request.header("Authorization");
    EXPECT_NE(authorization.find("Credential=AKIDEXAMPLE/"), std::string::npos);
    EXPECT_NE(authorization.find("/eu-west-3/aws-external-anthropic/aws4_request"), std::string::npos);
    EXPECT_EQ(request.header("x-amz-security-token"), "session-tok-7");
    EXPECT_EQ(request.header("anthropic-workspace-id"), "ws-1");
    EXPECT_EQ(request.header_count("x-api-key"), 0u);
    EXPECT_EQ(request.header_count("anthropic-beta"), 0u);
    // The body's own content type is sent and left out of the signature.
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }
  const auto signed_names = server.requests().at(0).header("Authorization");
  EXPECT_NE(signed_names.find("SignedHeaders=anthropic-version;anthropic-workspace-id;host;x-amz-content-sha256;"
                              "x-amz-date;x-amz-security-token;x-call,"),
            std::string::npos)
      << signed_names;  // the call's "content-type" gives way to the body's own
  EXPECT_EQ(server.requests().at(0).header_count("content-type"), 1u);
  EXPECT_NE(server.requests().at(1).header("Authorization").find("SignedHeaders=anthropic-version;anthropic-workspace-id;host;"), std::string::npos);

  // Neither the secret nor the session token is kept or shown.
  const auto record = model->describe();
  EXPECT_EQ(core::to_json_text((*record.provider_options)["auth_kind"]), R"("sigv4")");
  std::string shown = core::to_json_text(*record.provider_options) + record.base_url.value_or("");
  ASSERT_FALSE(spy->pushed.empty());
  for (const auto& [name, value] : spy->pushed.at(0).request.headers) shown += name + ":" + value + "\n";
  EXPECT_EQ(shown.find("wJalr-secret-key"), std::string::npos);
  EXPECT_EQ(shown.find("session-tok-7"), std::string::npos);
  EXPECT_NE(shown.find("x-amz-security-token:[REDACTED]"), std::string::npos) << shown;
}

TEST(AnthropicAwsModel, SigV4RetriesAndErrors) {
  test::HttpTestServer server(answer(529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"));
  const providers::common::AwsCredentials credentials{"AKID", "wJalr-secret-key", "us-east-1", "session-tok-7"};
  AnthropicAwsSettings settings =
      anthropic_aws_settings_with_base_url(anthropic_aws_settings_new("k", "us-east-1"), server.url("/v1"));
  settings.auth = credentials;
  settings.retry = transport::RetryPolicy{std::chrono::milliseconds(1), 1, 2};
  const auto model = new_anthropic_aws_model(settings, "m");
  const auto error = test::error_of([&] { transport::block_on(model->do_generate(test::user_says("hi"))); });
  EXPECT_NE(error.display().find("Overloaded"), std::string::npos) << error.display();
  for (const auto& text : {error.display(), std::string(error.what())}) {
    EXPECT_EQ(text.find("wJalr-secret-key"), std::string::npos);
    EXPECT_EQ(text.find("session-tok-7"), std::string::npos);
  }
  // A retry re-sends the request as signed for the first attempt.
  ASSERT_EQ(server.request_count(), 2u);
  for (const auto& request : server.requests()) expect_valid_signature(request, credentials);
  EXPECT_EQ(server.requests().at(0).header("Authorization"), server.requests().at(1).header("Authorization"));
}
