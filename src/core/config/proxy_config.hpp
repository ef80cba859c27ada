// The process-wide HTTP proxy settings that `init_proxy` stores and the
// shared HTTP clients apply; only the JSON types are checked here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonReader;

struct ProxyConfig {
  std::optional<std::string> http_url;
  std::optional<std::string> https_url;
  std::optional<std::string> all_url;
  std::optional<std::string> no_proxy;

  bool operator==(const ProxyConfig&) const = default;
};

void read_json(JsonReader& r, ProxyConfig& out);
ProxyConfig parse_proxy_config(std::string_view text);

}  // namespace drelvo::core
