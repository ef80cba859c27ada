// Error-body paths for the transport's tests, in the shapes services use.
#pragma once

#include <string_view>

#include "transport/retry_policy.hpp"

namespace drelvo::test {

inline constexpr std::string_view kErrorMessage[] = {"error", "message"};
inline constexpr std::string_view kErrorType[] = {"error", "type"};
inline constexpr std::string_view kErrorCode[] = {"error", "code"};
inline constexpr std::string_view kMessage[] = {"message"};
inline constexpr std::string_view kType[] = {"type"};
inline constexpr std::string_view kDetailError[] = {"detail", "error"};
inline constexpr std::string_view kErrorStatus[] = {"error", "status"};

// {"error": {"message": ..., "code": ..., "type": ...}}: the code when it is a text, else the type
inline constexpr transport::ErrorBodyPaths kNestedErrorPaths{
    .message_path = kErrorMessage, .code_path = kErrorCode, .alt_code_path = kErrorType};
// {"message": ..., "type": ...}
inline constexpr transport::ErrorBodyPaths kFlatErrorPaths{kMessage, kType};
// {"error": {"message": ..., "status": ...}}, as Google sends it
inline constexpr transport::ErrorBodyPaths kStatusErrorPaths{kErrorMessage, kErrorStatus};
// {"detail": {"error": ...}}, no code
inline constexpr transport::ErrorBodyPaths kDetailErrorPaths{kDetailError, {}};

}  // namespace drelvo::test
