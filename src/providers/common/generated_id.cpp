#include "providers/common/generated_id.hpp"

#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace drelvo::providers::common {

namespace {

constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::uint64_t kBase = sizeof kDigits - 1;
constexpr int kLength = 9;
constexpr std::uint64_t kSpace = [] {
  std::uint64_t space = 1;
  for (int i = 0; i < kLength; ++i) space *= kBase;
  return space;
}();

std::uint64_t random_start() {
  std::uint64_t start = 0;
  unsigned char bytes[sizeof start];
  if (RAND_bytes(bytes, sizeof bytes) == 1) {
    std::memcpy(&start, bytes, sizeof start);
  } else {
    // Without the generator the ids are still unique here; only the start is plainer.
    start = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return start % kSpace;
}

}  // namespace

std::string generated_id() {
  static std::atomic<std::uint64_t> next{random_start()};
  std::uint64_t n = next.fetch_add(1, std::memory_order_relaxed) % kSpace;
  std::string id(kLength, '0');
  for (int i = kLength - 1; i >= 0; --i) {
    id[static_cast<std::size_t>(i)] = kDigits[n % kBase];
    n /= kBase;
  }
  return id;
}

}  // namespace drelvo::providers::common
