// The log events of the websocket helpers, kept in one place so that they
// follow the process's logging set-up once there is one.
#pragma once

#include <string_view>

namespace drelvo::transport {

inline constexpr std::string_view kWsLogTarget = "drelvo_provider_utils::ws";

// WARN: the closing frame could not be sent in time and the socket is left
// to its owner.
void log_ws_close_abandoned();

}  // namespace drelvo::transport
