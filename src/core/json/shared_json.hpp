// A JSON value made once and then only read, shared by reference count: a
// copy costs no allocation. Its compact text is kept beside it, in the same
// block, so that writing it is one append. A value made from its text is
// built from that text when first asked for.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_fwd.hpp"

namespace drelvo::core {

class JsonWriter;
class JsonValueWriter;

class SharedJson {
 public:
  SharedJson() = default;
  SharedJson(std::nullopt_t) {}
  SharedJson(Json value);
  SharedJson(std::optional<Json> value);
  SharedJson(const SharedJson& o) noexcept;
  SharedJson(SharedJson&& o) noexcept : shared_(o.shared_) { o.shared_ = nullptr; }
  SharedJson& operator=(const SharedJson& o) noexcept;
  SharedJson& operator=(SharedJson&& o) noexcept;
  ~SharedJson();
  // `text` must be the text `append_json_value` writes for the value it holds.
  static SharedJson from_compact_text(std::string_view text);
  // The same, for a value that lives as long as the program: copies of it
  // count nothing, so threads that share it never write to its block.
  static SharedJson lasting(std::string_view text);

  bool has_value() const { return shared_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // Throws std::bad_optional_access when absent.
  const Json& value() const;
  const Json& operator*() const { return value(); }
  const Json* operator->() const { return &value(); }
  // The compact text; empty when absent.
  std::string_view text() const;

 private:
  struct Shared;
  static Shared* make(std::string_view text);
  void release() noexcept;

  Shared* shared_ = nullptr;
};

// What "compact" means for a value read from outside: the size of the value
// `text` starts with when it is already in the form `append_json_value`
// writes and needs no reading to tell: no white space, strings of ASCII
// without escapes, unsigned integers of at most 19 digits, at most 32 levels
// deep. 0 otherwise, and for text that is no value at all; a size given is no
// proof that the value's syntax is whole.
std::size_t compact_value_size(std::string_view text);

// Present and equal to `b`.
bool operator==(const SharedJson& a, const Json& b);

void write_json(JsonWriter& w, const SharedJson& v);
void write_json(JsonValueWriter& w, const SharedJson& v);

}  // namespace drelvo::core
