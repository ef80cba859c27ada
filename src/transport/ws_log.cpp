#include "transport/ws_log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace drelvo::transport {
namespace {

std::shared_ptr<spdlog::logger> ws_logger() {
  static const std::shared_ptr<spdlog::logger> logger = [] {
    const std::string name(kWsLogTarget);
    if (auto existing = spdlog::get(name)) return existing;
    auto created = std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
    spdlog::register_logger(created);
    return created;
  }();
  return logger;
}

}  // namespace

void log_ws_close_abandoned() {
  ws_logger()->warn("drelvo: websocket close handshake timed out; abandoning socket");
}

}  // namespace drelvo::transport
