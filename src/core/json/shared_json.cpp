#include "core/json/shared_json.hpp"

#include <mutex>

#include "core/json/json_reader.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {

struct SharedJson::Shared {
  std::string text;
  mutable std::once_flag built;
  mutable Json value;
};

SharedJson::SharedJson(Json value) {
  auto shared = std::make_shared<Shared>();
  append_json_value(shared->text, value);
  shared->value = std::move(value);
  std::call_once(shared->built, [] {});
  shared_ = std::move(shared);
}

SharedJson::SharedJson(std::optional<Json> value) {
  if (value) *this = SharedJson(std::move(*value));
}

SharedJson SharedJson::from_compact_text(std::string text) {
  auto shared = std::make_shared<Shared>();
  shared->text = std::move(text);
  SharedJson out;
  out.shared_ = std::move(shared);
  return out;
}

const Json& SharedJson::value() const {
  if (!shared_) throw std::bad_optional_access();
  const Shared& s = *shared_;
  std::call_once(s.built, [&s] {
    JsonReader r(s.text);
    s.value = r.read_value();
  });
  return s.value;
}

std::string_view SharedJson::text() const { return shared_ ? std::string_view(shared_->text) : std::string_view(); }

std::size_t compact_value_size(std::string_view t) {
  constexpr std::size_t kMaxDepth = 32;
  constexpr std::size_t kMaxDigits = 19;  // below the u64 maximum
  const std::size_t n = t.size();
  std::size_t depth = 0;
  std::size_t i = 0;
  const auto word = [&](std::string_view w) {
    if (t.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  };
  do {
    if (i >= n) return 0;
    const char c = t[i];
    switch (c) {
      case '{':
      case '[':
        if (++depth > kMaxDepth) return 0;
        ++i;
        break;
      case '}':
      case ']':
        if (depth == 0) return 0;
        --depth;
        ++i;
        break;
      case ',':
      case ':':
        ++i;
        break;
      case '"':
        for (++i;; ++i) {
          if (i >= n) return 0;
          const auto b = static_cast<unsigned char>(t[i]);
          if (b == '"') break;
          if (b < 0x20 || b >= 0x80 || b == '\\') return 0;
        }
        ++i;
        break;
      case 't':
        if (!word("true")) return 0;
        break;
      case 'f':
        if (!word("false")) return 0;
        break;
      case 'n':
        if (!word("null")) return 0;
        break;
      default: {
        if (c < '0' || c > '9') return 0;
        const std::size_t from = i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
        const std::size_t digits = i - from;
        if (digits > kMaxDigits || (digits > 1 && t[from] == '0')) return 0;
        if (i < n && (t[i] == '.' || t[i] == 'e' || t[i] == 'E')) return 0;
      }
    }
  } while (depth > 0);
  return i;
}

bool operator==(const SharedJson& a, const Json& b) { return a && *a == b; }

void write_json(JsonWriter& w, const SharedJson& v) {
  if (v) {
    w.raw(v.text());
  } else {
    w.null();
  }
}

void write_json(JsonValueWriter& w, const SharedJson& v) {
  if (v) {
    w.value(*v);
  } else {
    w.null();
  }
}

}  // namespace drelvo::core
