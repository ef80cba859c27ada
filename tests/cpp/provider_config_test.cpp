#include "providers/registry/provider_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json/json_reader.hpp"
#include "core/model/core_error.hpp"

using namespace drelvo::providers::registry;
using drelvo::core::CoreError;

namespace {

// Sets a variable for the life of the object.
struct EnvVar {
  std::string name;
  EnvVar(std::string n, const char* value) : name(std::move(n)) {
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~EnvVar() { unsetenv(name.c_str()); }
};

ResolvedProviderEntry entry_with(std::optional<std::string> api_key, std::string env_var = "") {
  ResolvedProviderEntry e;
  e.name = "svc";
  e.display = "Service";
  e.base_url = "https://svc/v1";
  e.env_var = std::move(env_var);
  e.api_key = std::move(api_key);
  return e;
}

std::string key_or_error(const ResolvedProviderEntry& e, std::optional<std::string> arg = std::nullopt) {
  try {
    const auto k = resolve_api_key(e, arg);
    return k.key.value_or("(no key)") + " | " + k.source;
  } catch (const CoreError& err) {
    return err.display();
  }
}

}  // namespace

TEST(ResolveApiKey, Rules) {
  EnvVar set("DRELVO_TEST_KEY_SET", "from-env");
  EnvVar empty("DRELVO_TEST_KEY_EMPTY", "");
  EnvVar unset("DRELVO_TEST_KEY_UNSET", nullptr);
  EnvVar bad_utf8("DRELVO_TEST_KEY_BAD", "\xff");

  struct Case {
    std::optional<std::string> entry_key;
    std::string env_var;
    std::optional<std::string> argument;
    std::string result;
  } cases[] = {
      {"literal", "DRELVO_TEST_KEY_SET", "", " | explicit"},
      {std::nullopt, "DRELVO_TEST_KEY_SET", "arg", "arg | explicit"},
      {"literal", "DRELVO_TEST_KEY_SET", std::nullopt, "literal | explicit"},
      {"env:DRELVO_TEST_KEY_SET", "", std::nullopt, "from-env | env:DRELVO_TEST_KEY_SET"},
      {"env:DRELVO_TEST_KEY_EMPTY", "", std::nullopt, " | env:DRELVO_TEST_KEY_EMPTY"},
      {"ENV:DRELVO_TEST_KEY_SET", "", std::nullopt, "ENV:DRELVO_TEST_KEY_SET | explicit"},
      {"env:", "", std::nullopt,
       "invalid argument: external provider 'svc' has malformed api_key reference \"env:\" (empty var name)"},
      {"env:DRELVO_TEST_KEY_UNSET", "DRELVO_TEST_KEY_SET", std::nullopt,
       "invalid argument: external provider 'svc' references env var `DRELVO_TEST_KEY_UNSET` via api_key, but it is not set"},
      {"env:DRELVO_TEST_KEY_BAD", "", std::nullopt,
       "invalid argument: external provider 'svc' references env var `DRELVO_TEST_KEY_BAD` via api_key, but it is not set"},
      {"", "DRELVO_TEST_KEY_SET", std::nullopt, "from-env | env:DRELVO_TEST_KEY_SET"},
      {std::nullopt, "DRELVO_TEST_KEY_UNSET", std::nullopt,
       "invalid argument: No API key found for Service. Please provide it via the `api_key` parameter or set the "
       "`DRELVO_TEST_KEY_UNSET` environment variable."},
      {std::nullopt, "", std::nullopt,
       "invalid argument: provider 'svc' has no api_key parameter, entry-level api_key, or env_var to read from"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_or_error(entry_with(c.entry_key, c.env_var), c.argument), c.result)
        << c.entry_key.value_or("-") << " / " << c.env_var;
}

TEST(ResolveApiKey, ServicesThatNeedNoKey) {
  EnvVar set("DRELVO_TEST_KEY_SET", "from-env");
  EnvVar unset("DRELVO_TEST_KEY_UNSET", nullptr);
  const std::string missing =
      "invalid argument: No API key found for Service. Please provide it via the `api_key` parameter or set the "
      "`DRELVO_TEST_KEY_UNSET` environment variable.";
  struct Case {
    std::string base_url;
    bool requires_key;
    std::optional<std::string> entry_key;
    std::string env_var;
    std::string result;
  } cases[] = {
      // Plain http on this machine: a key is used when there is one.
      {"http://localhost:1337/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", "(no key) | none"},
      {"http://127.0.0.1:8080/v1", true, std::nullopt, "", "(no key) | none"},
      {"http://127.3.2.1/v1", true, "env:DRELVO_TEST_KEY_UNSET", "", "(no key) | none"},
      {"http://[::1]:8000/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", "(no key) | none"},
      {"http://localhost:1337/v1", true, std::nullopt, "DRELVO_TEST_KEY_SET", "from-env | env:DRELVO_TEST_KEY_SET"},
      // Anything else still needs its key.
      {"https://localhost/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      {"http://localhost.example.com/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      {"http://127.0.0.1.example.com/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      {"http://localhost@example.com/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      {"http://10.0.0.5/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      {"http://0.0.0.0/v1", true, std::nullopt, "DRELVO_TEST_KEY_UNSET", missing},
      // An entry may say it needs none, wherever it is.
      {"https://svc/v1", false, std::nullopt, "DRELVO_TEST_KEY_UNSET", "(no key) | none"},
      {"https://svc/v1", false, std::nullopt, "", "(no key) | none"},
      {"https://svc/v1", false, "literal", "", "literal | explicit"},
      {"https://svc/v1", false, "env:", "",
       "invalid argument: external provider 'svc' has malformed api_key reference \"env:\" (empty var name)"},
  };
  for (const auto& c : cases) {
    auto e = entry_with(c.entry_key, c.env_var);
    e.base_url = c.base_url;
    e.requires_api_key = c.requires_key;
    EXPECT_EQ(key_or_error(e), c.result) << c.base_url << " / " << c.env_var;
  }
  // The base URL the call goes to decides, not the entry's.
  auto local = entry_with(std::nullopt, "DRELVO_TEST_KEY_UNSET");
  local.base_url = "http://localhost:1337/v1";
  EXPECT_THROW(resolve_api_key(local, std::nullopt, "https://remote.example/v1"), CoreError);
  EXPECT_EQ(resolve_api_key(entry_with(std::nullopt, "DRELVO_TEST_KEY_UNSET"), std::nullopt, "http://localhost/v1").source,
            "none");
}

TEST(BuildRegistryConfig, Precedence) {
  auto entry = entry_with(std::nullopt);
  entry.name = "cortecs";
  entry.base_url = "https://api.cortecs.ai/v1/";
  entry.profile.max_tokens_key = "max_tokens";
  entry.headers = drelvo::core::StringMap<std::string>{{"X-Entry", "1"}};
  entry.organization = "org-entry";
  entry.max_retries = 5;
  entry.body_overrides = drelvo::core::parse_json_value(R"({"e":1})");

  const auto from_entry = build_registry_config(entry, "k", nullptr);
  EXPECT_EQ(from_entry.api_key, "k");
  EXPECT_EQ(from_entry.base_url, "https://api.cortecs.ai/v1");
  EXPECT_EQ(from_entry.provider, "cortecs");
  EXPECT_EQ(from_entry.profile.max_tokens_key, "max_tokens");
  EXPECT_EQ(from_entry.headers, entry.headers);
  EXPECT_EQ(from_entry.organization, "org-entry");
  EXPECT_EQ(from_entry.project, std::nullopt);
  EXPECT_EQ(from_entry.retry.max_retries, 5u);
  EXPECT_EQ(from_entry.retry.initial_delay, std::chrono::seconds(2));
  EXPECT_EQ(from_entry.body_overrides, entry.body_overrides);
  EXPECT_EQ(from_entry.api_key_source, std::nullopt);

  drelvo::core::ProviderOptions options;
  options.base_url = "http://local//";
  options.headers = drelvo::core::StringMap<std::string>{{"X-Options", "2"}};
  options.project = "proj";
  options.max_retries = 0;
  const auto with_options = build_registry_config(entry, "k", &options);
  EXPECT_EQ(with_options.base_url, "http://local/");
  EXPECT_EQ(with_options.headers, options.headers);  // replaced whole, not merged
  EXPECT_EQ(with_options.organization, "org-entry");
  EXPECT_EQ(with_options.project, "proj");
  EXPECT_EQ(with_options.retry.max_retries, 0u);
  EXPECT_EQ(with_options.body_overrides, entry.body_overrides);
}
