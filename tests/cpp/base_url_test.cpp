#include "providers/common/base_url.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"
#include "providers/azure/settings.hpp"
#include "providers/openai/model.hpp"
#include "providers/registry/registry.hpp"
#include "support/chat_support.hpp"

using namespace drelvo;
using drelvo::test::error_of;

TEST(BaseUrl, NamesTheArgument) {
  EXPECT_NO_THROW(providers::common::check_base_url("https://api.openai.com/v1"));
  const auto e = error_of([] { providers::common::check_base_url("htp://user:secret@host/v1?key=sk-1"); });
  EXPECT_EQ(e.kind(), core::CoreErrorKind::InvalidArgument);
  EXPECT_EQ(e.display(), "invalid argument: invalid base_url: \"htp://user:***@host/v1\" is not an http or https URL");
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
