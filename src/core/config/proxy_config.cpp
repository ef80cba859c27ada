#include "core/config/proxy_config.hpp"

#include "core/json/json_read.hpp"

namespace drelvo::core {

namespace {
constexpr FieldInfo kProxyConfigFields[] = {
    optional<&ProxyConfig::http_url>("http_url"),
    optional<&ProxyConfig::https_url>("https_url"),
    optional<&ProxyConfig::all_url>("all_url"),
    optional<&ProxyConfig::no_proxy>("no_proxy"),
};
constexpr RecordInfo kProxyConfig{"struct ProxyConfig", kProxyConfigFields, true};
}  // namespace

void read_json(JsonReader& r, ProxyConfig& out) { read_record(r, &out, kProxyConfig); }
ProxyConfig parse_proxy_config(std::string_view text) { return read_document<ProxyConfig>(text); }

}  // namespace drelvo::core
