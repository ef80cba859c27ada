#include "core/json/shared_json.hpp"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/json/escape_scan.hpp"
#include "core/json/json_reader.hpp"
#include "core/json/json_value_writer.hpp"
#include "core/json/json_writer.hpp"

namespace drelvo::core {

// One block: the count, the value once built, then the text.
struct SharedJson::Shared {
  std::atomic<std::size_t> refs{1};
  bool lasting = false;  // never counted, never freed
  std::once_flag built;
  Json value;
  std::size_t size = 0;

  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
  char* text() { return reinterpret_cast<char*>(this + 1); }
};

SharedJson::Shared* SharedJson::make(std::string_view text) {
  void* block = ::operator new(sizeof(Shared) + text.size());
  auto* shared = new (block) Shared;
  shared->size = text.size();
  if (!text.empty()) std::memcpy(shared->text(), text.data(), text.size());
  return shared;
}

void SharedJson::release() noexcept {
  if (shared_ && !shared_->lasting && shared_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    shared_->~Shared();
    ::operator delete(shared_);
  }
  shared_ = nullptr;
}

SharedJson::SharedJson(Json value) {
  std::string text;
  append_json_value(text, value);
  shared_ = make(text);
  shared_->value = std::move(value);
  std::call_once(shared_->built, [] {});
}

SharedJson::SharedJson(std::optional<Json> value) {
  if (value) *this = SharedJson(std::move(*value));
}

SharedJson::SharedJson(const SharedJson& o) noexcept : shared_(o.shared_) {
  if (shared_ && !shared_->lasting) shared_->refs.fetch_add(1, std::memory_order_relaxed);
}

SharedJson& SharedJson::operator=(const SharedJson& o) noexcept {
  // Taken before the release: `o` may be this very object.
  Shared* const taken = o.shared_;
  if (taken && !taken->lasting) taken->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  shared_ = taken;
  return *this;
}

SharedJson& SharedJson::operator=(SharedJson&& o) noexcept {
  if (this != &o) {
    release();
    shared_ = o.shared_;
    o.shared_ = nullptr;
  }
  return *this;
}

SharedJson::~SharedJson() { release(); }

SharedJson SharedJson::from_compact_text(std::string_view text) {
  SharedJson out;
  out.shared_ = make(text);
  return out;
}

SharedJson SharedJson::lasting(std::string_view text) {
  SharedJson out;
  out.shared_ = make(text);
  out.shared_->lasting = true;
  return out;
}

const Json& SharedJson::value() const {
  if (!shared_) throw std::bad_optional_access();
  Shared& s = *shared_;
  std::call_once(s.built, [&s] {
    JsonReader r(std::string_view(s.text(), s.size));
    s.value = r.read_value();
  });
  return s.value;
}

std::string_view SharedJson::text() const {
  return shared_ ? std::string_view(shared_->text(), shared_->size) : std::string_view();
}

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
        ++i;
        i += find_escape_or_non_ascii(t.data() + i, n - i);
        if (i == n || t[i] != '"') return 0;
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
