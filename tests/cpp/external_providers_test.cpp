#include "providers/registry/external_providers.hpp"

#include <gtest/gtest.h>

#include "core/model/core_error.hpp"

using namespace drelvo::providers::registry;
using drelvo::core::CoreError;
using drelvo::core::CoreErrorKind;

namespace {

// Registers and gives "ok" or the error's kind label and display text.
std::string register_config(const std::string& json) {
  try {
    parse_external_providers_config(json);
  } catch (const CoreError& e) {
    return std::string(drelvo::core::core_error_kind_name(e.kind())) + ": " + e.display();
  }
  return "ok";
}

}  // namespace

TEST(ExternalProviders, ConfigDocument) {
  EXPECT_EQ(register_config(R"({"providers":[],"other":1})"),
            "InvalidArgument: invalid argument: failed to parse external providers config: "
            "unknown field `other`, expected `providers` at line 1 column 23");
  const std::string missing = register_config("{}");
  EXPECT_NE(missing.find("failed to parse external providers config: missing field `providers`"), std::string::npos)
      << missing;
  EXPECT_EQ(missing.rfind("InvalidArgument", 0), 0u) << missing;
  EXPECT_EQ(register_config("{").rfind("JsonParse", 0), 0u);  // not JSON at all

  struct Case {
    const char* json;
    const char* expecting;
  } cases[] = {
      {R"({"providers":[{"name":"x","base_url":"https://x","protocol":null}]})", "expected a string"},
      {R"({"providers":[{"name":"x","base_url":"https://x","profile":null}]})", "expected an object with members `supports_top_k`"},
      {R"({"providers":[5]})", "expected an object with members `name`, `display`"},
      {R"({"providers":[{"name":"x","base_url":"https://x","max_retries":-1}]})", "expected an integer from 0 to 4294967295"},
      {R"({"providers":[{"name":"x","base_url":"https://x","requires_api_key":"no"}]})", "expected a boolean"},
      {R"({"providers":[{"name":"x","base_url":"https://x","requires_key":false}]})", "unknown field `requires_key`"},
      {R"({"providers":{}})", "invalid type: an object, expected an array"},
      {R"([{}])", "invalid type: an object, expected an array"},
      {"7", "expected an object with members `providers`"},
      {R"({"providers":[]} x)", "trailing characters"},
      {R"({"providers":[{"name":"x","base_url":"https://x","env":"X"}]})",
       "member `providers[0]`: unknown field `env`, expected one of `name`, `display`, `base_url`, `env_var`"},
  };
  for (const auto& c : cases) {
    const std::string error = register_config(c.json);
    EXPECT_NE(error.find(c.expecting), std::string::npos) << c.json << " -> " << error;
  }
}

TEST(ExternalProviders, MinimalEntryTakesDefaults) {
  ASSERT_EQ(register_config(R"({"providers":[{"name":"ext_minimal","base_url":"http://h",
      "display":null,"headers":null,"body_overrides":null,"comment":"note"}]})"),
            "ok");
  const auto e = find_external_provider("ext_minimal");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->protocol, "openai_compat");
  EXPECT_EQ(e->profile, drelvo::providers::openai::ProviderProfile{});
  EXPECT_EQ(e->display, std::nullopt);
  EXPECT_EQ(e->env_var, std::nullopt);
  EXPECT_EQ(e->body_overrides, std::nullopt);
  EXPECT_EQ(e->requires_api_key, std::nullopt);

  ASSERT_EQ(register_config(R"({"providers":[{"name":"ext_keyless","base_url":"https://h","requires_api_key":false},
      {"name":"ext_null","base_url":"https://h","requires_api_key":null}]})"),
            "ok");
  EXPECT_EQ(find_external_provider("ext_keyless")->requires_api_key, false);
  EXPECT_EQ(find_external_provider("ext_null")->requires_api_key, std::nullopt);
}

TEST(ExternalProviders, EntryChecks) {
  struct Case {
    const char* entry;
    const char* error;
  } cases[] = {
      {R"({"name":" \t","base_url":"https://x"})", "invalid argument: external provider entry missing `name`"},
      {R"({"name":"x","base_url":"  "})", "invalid argument: external provider 'x' missing `base_url`"},
      {R"({"name":"x","base_url":"HTTPS://x"})",
       "invalid argument: external provider 'x' base_url must start with http(s)://, got \"HTTPS://x\""},
      {R"({"name":"x","base_url":" https://x"})",
       "invalid argument: external provider 'x' base_url must start with http(s)://, got \" https://x\""},
      {R"({"name":"x","base_url":"ftp://\"x\""})",
       "invalid argument: external provider 'x' base_url must start with http(s)://, got \"ftp://\\\"x\\\"\""},
      {R"({"name":"x","base_url":"https://x","protocol":"anthropic"})",
       "invalid argument: external provider 'x' has unsupported protocol \"anthropic\"; only \"openai_compat\" is "
       "supported"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(register_config(std::string(R"({"providers":[)") + c.entry + "]}"), std::string("InvalidArgument: ") + c.error)
        << c.entry;
}

TEST(ExternalProviders, RegistrationOrderAndReplacement) {
  EXPECT_EQ(register_config(R"({"providers":[
      {"name":"ext_first","base_url":"https://1"},
      {"name":"ext_second","base_url":"https://2","protocol":"anthropic"},
      {"name":"ext_third","base_url":"https://3"}]})"),
            "InvalidArgument: invalid argument: external provider 'ext_second' has unsupported protocol "
            "\"anthropic\"; only \"openai_compat\" is supported");
  EXPECT_TRUE(find_external_provider("ext_first"));
  EXPECT_FALSE(find_external_provider("ext_second"));
  EXPECT_FALSE(find_external_provider("ext_third"));

  ASSERT_EQ(register_config(R"({"providers":[{"name":"ext_twice","base_url":"https://a"},
      {"name":"ext_twice","base_url":"https://b"}]})"),
            "ok");
  EXPECT_EQ(find_external_provider("ext_twice")->base_url, "https://b");

  ASSERT_EQ(register_config(R"({"providers":[{"name":" ext_spaced ","base_url":"https://a"}]})"), "ok");
  EXPECT_TRUE(find_external_provider(" ext_spaced "));
  EXPECT_FALSE(find_external_provider("ext_spaced"));
}
