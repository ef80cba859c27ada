#include "python/configuration_functions.hpp"

#include <string>

#include "core/config/proxy_config.hpp"
#include "core/text/unicode_space.hpp"
#include "python/json_arguments.hpp"
#include "transport/logging.hpp"
#include "transport/proxy_config.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

PyRef init_logging(Call& call) {
  std::string level = call.str(0);
  if (core::trim_unicode_whitespace(level).empty()) level = "warn";
  transport::init_logging_with_level(std::move(level));
  return py_none();
}

PyRef init_proxy(Call& call) {
  const std::string text = call.str(0);
  core::ProxyConfig read =
      read_json_text<core::ProxyConfig>(text, CoreError::invalid_argument, "invalid proxy config JSON: ");
  // A second call is ignored: the first stored settings win.
  transport::set_proxy_config(transport::ProxyConfig{std::move(read.http_url), std::move(read.https_url),
                                                     std::move(read.all_url), std::move(read.no_proxy)});
  return py_none();
}

}  // namespace

constexpr FunctionDef kInitLogging{
    "init_logging",
    "init_logging(level)\n--\n\n"
    "初始化全局日志（RFC-0014）。幂等：多次调用无副作用；宿主已自建\n"
    "subscriber 时 no-op。级别：off|error|warn|info|debug|trace（空串回退\n"
    "warn）。`DRELVO_LOG` / `DRELVO_LOG_LEVEL` 环境变量优先级更高。\n"
    "日志输出到 stderr。",
    init_logging};

constexpr FunctionDef kInitProxy{
    "init_proxy",
    "init_proxy(config)\n--\n\n"
    "Set the global proxy configuration (M6, RFC-0016). Must be called before the\n"
    "first `generate_text` / `stream_text` call; a no-op if the shared HTTP\n"
    "client is already initialised.\n"
    "\n"
    "`config_json` shape: `{ \"http_url\": \"...\", \"https_url\": \"...\", \"all_url\":\n"
    "\"...\", \"no_proxy\": \"...\" }` (all fields optional). Raises `DrelvoError` on\n"
    "invalid JSON.",
    init_proxy};

}  // namespace drelvo::python
