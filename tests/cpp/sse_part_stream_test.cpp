#include "providers/common/sse_part_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "providers/azure/model.hpp"
#include "providers/mistral/model.hpp"
#include "providers/openai/config.hpp"
#include "providers/xai/model.hpp"
#include "support/chat_support.hpp"
#include "support/http_test_server.hpp"
#include "transport/runtime.hpp"

using namespace drelvo;
using namespace drelvo::providers;

TEST(SsePartStream, SizeHintIsOpenWhileRunningAndZeroOnceEnded) {
  using MakeModel = std::function<std::shared_ptr<core::LanguageModelV4>(const std::string& root)>;
  const struct Case {
    const char* name;
    MakeModel make;
  } cases[] = {
      {"xai",
       [](const std::string& root) {
         return xai::xai_chat_model(openai::openai_compat_config_with_base_url(xai::xai_config_new("k"), root), "g");
       }},
      {"mistral",
       [](const std::string& root) {
         return mistral::new_mistral_model(mistral::mistral_settings_with_base_url(mistral::mistral_settings_new("k"), root),
                                           "m");
       }},
      {"azure",
       [](const std::string& root) {
         return azure::new_azure_model(azure::build_azure_settings("k", "", std::nullopt, root + "/openai"), "d");
       }},
  };
  test::HttpTestServer server([](const test::ReceivedRequest&, test::ServerConnection& c) {
    c.respond(200, {{"Content-Type", "text/event-stream"}},
              test::sse_body({R"({"id":"c","choices":[{"delta":{"content":"hi"},"finish_reason":"stop"}]})",
                              "[DONE]"}));
  });
  for (const auto& c : cases) {
    auto result = transport::block_on(c.make(server.url(""))->do_stream(test::user_says("hi")));
    EXPECT_EQ(result.stream->size_hint(), (core::SizeHint{0, std::nullopt})) << c.name;
    std::size_t items = 0;
    while (transport::block_on(result.stream->next())) ++items;
    EXPECT_GT(items, 0u) << c.name;
    EXPECT_EQ(result.stream->size_hint(), (core::SizeHint{0, 0})) << c.name;
  }
}
