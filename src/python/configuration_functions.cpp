#include "python/configuration_functions.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "core/config/proxy_config.hpp"
#include "core/json/json_reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/unicode_space.hpp"
#include "python/json_arguments.hpp"
#include "transport/logging.hpp"
#include "transport/proxy_config.hpp"
#include "transport/url_check.hpp"

namespace drelvo::python {
namespace {

using core::CoreError;

constexpr std::string_view kLevels[] = {"off", "error", "warn", "info", "debug", "trace"};

// A level, or a list that begins with one ("info,engine=debug"); a text
// that is neither is refused before anything is set up, naming the item at
// fault, so a later call with a valid level still takes effect.
PyRef init_logging(Call& call) {
  const std::string given = call.str(0);
  std::string level(core::trim_unicode_whitespace(given));
  if (level.empty()) level = "warn";
  if (const auto fault = core::level_text_fault(level)) {
    const std::string where = fault->item == level ? "" : " in `" + given + "`";
    if (fault->index == 0) {
      throw CoreError::invalid_argument("init_logging: unknown level `" + fault->item + "`" + where + ", expected " +
                                        core::expected_names(kLevels, std::size(kLevels)));
    }
    throw CoreError::invalid_argument("init_logging: unknown directive `" + fault->item + "`" + where +
                                      ", expected a level or target=level, such as `engine=debug`");
  }
  transport::init_logging_with_level(level);
  return py_none();
}

// Settings that could not take effect are refused rather than dropped: a
// proxy that is skipped sends traffic direct.
PyRef init_proxy(Call& call) {
  const std::string text = call.str(0);
  core::ProxyConfig read =
      read_json_text<core::ProxyConfig>(text, CoreError::invalid_argument, "invalid proxy config JSON: ");
  const std::pair<const char*, const std::optional<std::string>*> urls[] = {
      {"http_url", &read.http_url}, {"https_url", &read.https_url}, {"all_url", &read.all_url}};
  for (const auto& [member, url] : urls) {
    if (!*url) continue;
    if (auto fault = transport::url_fault(**url, transport::UrlUse::Proxy))
      throw CoreError::invalid_argument("invalid proxy config: member `" + std::string(member) + "`: " + *fault);
  }
  switch (transport::store_proxy_config(std::move(read))) {
    case transport::ProxyStoreResult::Stored:
    case transport::ProxyStoreResult::Unchanged:
      return py_none();
    case transport::ProxyStoreResult::AlreadySet:
      throw CoreError::invalid_argument(
          "init_proxy: other proxy settings were stored by an earlier call; they can be set once per process");
    case transport::ProxyStoreResult::ClientsBuilt:
      break;
  }
  throw CoreError::invalid_argument(
      "init_proxy: too late, a request has already built the shared HTTP clients, which keep the proxies they "
      "were built with; call init_proxy before the first request");
}

}  // namespace

constexpr FunctionDef kInitLogging{
    "init_logging",
    "init_logging(level)\n--\n\n"
    "Start logging to standard error at `level`: one of \"off\", \"error\", \"warn\",\n"
    "\"info\", \"debug\" or \"trace\", in any case (an empty text means \"warn\"),\n"
    "for the module's own targets, then after a comma any more directives,\n"
    "target=level or level (\"info,drelvo_provider_utils::http=debug\"). Another\n"
    "text raises InvalidArgumentError naming the item and sets nothing up.\n"
    "The variables DRELVO_LOG and DRELVO_LOG_LEVEL win over `level` when set.\n"
    "The first set-up of the process stays: later calls change nothing. Lines\n"
    "are coloured only when standard error is a terminal and NO_COLOR is unset.",
    init_logging};

constexpr FunctionDef kInitProxy{
    "init_proxy",
    "init_proxy(config)\n--\n\n"
    "Set the proxies for the process's HTTP client and live sessions. Each\n"
    "member given replaces its environment variable (http_url HTTP_PROXY,\n"
    "https_url HTTPS_PROXY, all_url ALL_PROXY, no_proxy NO_PROXY); the\n"
    "variables of the members left out still apply. Call it before the first\n"
    "request: the client reads its proxies once, when it is created.\n"
    "\n"
    "`config`: {\"http_url\": \"...\", \"https_url\": \"...\", \"all_url\": \"...\",\n"
    "\"no_proxy\": \"...\"}, every member optional. Raises InvalidArgumentError\n"
    "for a text that cannot be read, an unknown member or an unusable URL, and\n"
    "when the call cannot take effect: other settings were stored before, or a\n"
    "request has already built the client with other proxies. Calling it again\n"
    "with the settings in force does nothing.",
    init_proxy};

}  // namespace drelvo::python
