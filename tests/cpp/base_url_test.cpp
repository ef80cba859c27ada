#include "providers/common/base_url.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "providers/azure/settings.hpp"
#include "providers/openai/model.hpp"
#include "providers/registry/registry.hpp"
#include "support/chat_support.hpp"

using namespace drelvo;
using drelvo::test::error_of;

TEST(BaseUrl, OnlyHttpUrlsWithAHostPass) {
  for (const char* ok : {"https://api.openai.com/v1", "http://127.0.0.1:8080/v1", "http://[::1]:9/v1", "HTTPS://H/v1",
                         "https://user:pw@host/v1?api-version=1"}) {
    EXPECT_NO_THROW(providers::common::check_base_url(ok)) << ok;
  }
  struct Case {
    std::string url;
    std::string shown;
  };
  const Case bad[] = {
      {"", "\"\""},
      {"not a url", "\"not a url\""},
      {"localhost:8080/v1", "\"localhost:8080/v1\""},
      {"api.openai.com/v1", "\"api.openai.com/v1\""},
      {"ftp://files.example/v1", "\"ftp://files.example/v1\""},
      {"http://", "\"http://\""},
      {"https://exa mple.com/v1", "\"https://exa mple.com/v1\""},
      // Neither a password nor a query reaches the message.
      {"htp://user:secret@host/v1?key=sk-1", "\"htp://user:***@host/v1\""},
  };
  for (const auto& c : bad) {
    const auto e = error_of([&] { providers::common::check_base_url(c.url); });
    EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument) << c.url;
    EXPECT_EQ(e.display(), "invalid argument: base_url " + c.shown + " is not a valid http(s) URL") << c.url;
  }
}

TEST(BaseUrl, CheckedWhenTheModelIsMade) {
  namespace openai = providers::openai;
  const auto config = openai::openai_compat_config_with_base_url(openai::openai_compat_config_new("k"), "ftp://x/v1");
  EXPECT_EQ(error_of([&] { openai::openai_chat_model(config, "m"); }).kind(), core::CoreErrorKind::InvalidArgument);

  core::ProviderOptions options;
  options.base_url = "not a url";
  EXPECT_EQ(error_of([&] { providers::registry::create_registry_provider("deepseek", "k", &options); }).kind(),
            core::CoreErrorKind::InvalidArgument);

  namespace az = providers::azure;
  auto settings = az::azure_settings_with_base_url(az::azure_settings_with_api_key(az::default_azure_settings(), "k"),
                                                   "openai.azure.com/openai");
  EXPECT_EQ(error_of([&] { az::validate_azure_settings(settings); }).kind(), core::CoreErrorKind::InvalidArgument);
}
