// What a service's request carries of a prompt, and the refusal of what it
// cannot: a message or part the conversion would leave out is refused before
// any request is built, naming the message and saying what to write instead,
// so that nothing the caller wrote is dropped unseen; and the warnings of
// messages a service sends elsewhere than where they stand. Not about media
// types a service cannot read, which the conversions warn about or refuse.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model/call_options.hpp"
#include "core/model/content_part.hpp"
#include "core/model/warning.hpp"

namespace drelvo::providers::common {

// Content part kinds, one bit each at the kind's index.
using PartKinds = std::uint16_t;
namespace part_kinds {
inline constexpr PartKinds kText = 1U << 0;
inline constexpr PartKinds kImage = 1U << 1;
inline constexpr PartKinds kFile = 1U << 2;
inline constexpr PartKinds kFileBase64 = 1U << 3;
inline constexpr PartKinds kFileUrl = 1U << 4;
inline constexpr PartKinds kFileReference = 1U << 5;
inline constexpr PartKinds kReasoning = 1U << 6;
inline constexpr PartKinds kToolCall = 1U << 7;
inline constexpr PartKinds kToolResult = 1U << 8;
inline constexpr PartKinds kMedia = kImage | kFile | kFileBase64 | kFileUrl | kFileReference;
}  // namespace part_kinds

// The part kinds each role's messages may hold in a service's request. An
// empty text is never refused (nothing of it is lost), nor is reasoning in an
// assistant message: an answer's reasoning goes back where the service
// takes it, and is left out where it does not.
struct PromptCarriage {
  PartKinds system = 0;
  PartKinds user = 0;
  PartKinds assistant = 0;
  PartKinds tool = 0;
  // For a service that takes back in an assistant message only the results
  // of tools it ran itself: whether a result is one of those.
  bool (*own_tool_result)(const core::ContentPart::ToolResult& result) = nullptr;
};

// Throws CoreError InvalidArgument for the first message or part of the
// call's prompt that `carriage` does not carry; `service` names the service
// in the message ("OpenAI", "Gemini").
void refuse_unsent_content(const core::CallOptions& options, const PromptCarriage& carriage,
                           std::string_view service);

// For a service that takes system messages only ahead of the conversation
// and so sends a later one with them: one Compatibility warning per system
// message that follows another message and says something, naming it by
// its place ("prompt[2]"). A blank one is left out quietly.
std::vector<core::Warning> moved_system_warnings(const core::CallOptions& options, std::string_view service);

}  // namespace drelvo::providers::common
