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
    "Start logging to standard error at `level`: one of \"off\", \"error\", \"warn\",\n"
    "\"info\", \"debug\" or \"trace\" (an empty text means \"warn\"). The variables\n"
    "DRELVO_LOG and DRELVO_LOG_LEVEL win over `level` when set. The first\n"
    "set-up of the process stays: later calls change nothing. Lines are\n"
    "coloured only when standard error is a terminal and NO_COLOR is unset.",
    init_logging};

constexpr FunctionDef kInitProxy{
    "init_proxy",
    "init_proxy(config)\n--\n\n"
    "Set the proxies for the process's HTTP client, in place of the\n"
    "HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY variables. Call it before\n"
    "the first request: the client reads its proxies once, when it is created.\n"
    "\n"
    "`config`: {\"http_url\": \"...\", \"https_url\": \"...\", \"all_url\": \"...\",\n"
    "\"no_proxy\": \"...\"}, every member optional. Raises InvalidArgumentError\n"
    "when the configuration cannot be read.",
    init_proxy};

}  // namespace drelvo::python
