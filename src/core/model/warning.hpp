// A problem that did not stop a call, written externally tagged by its kind.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace drelvo::core {

class JsonWriter;
struct SkippedMember;

struct Warning {
  struct Unsupported {  // a feature or setting the model ignores
    std::string feature;
    std::optional<std::string> details;
  };
  struct Compatibility {  // one it applies in a changed way
    std::string feature;
    std::optional<std::string> details;
  };
  struct Deprecated {
    std::string setting;
    std::string message;
  };
  struct Other {
    std::string message;
  };
  using Kind = std::variant<Unsupported, Compatibility, Deprecated, Other>;
  Kind value;

  Warning() = default;
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Warning>)
  Warning(T&& kind) : value(std::forward<T>(kind)) {}
};

// {"Unsupported":{"feature":..,"details":..}} and so on; every field key is
// written, an absent `details` as null.
void write_json(JsonWriter& w, const Warning& warning);
void serialize_warning(const Warning& warning, JsonWriter& w);

// A member of the caller's options that nothing reads: Unsupported, the
// feature its place ("timeout.total"), the details saying it is ignored and
// naming the member meant when one is close.
Warning skipped_member_warning(const SkippedMember& member);

}  // namespace drelvo::core
