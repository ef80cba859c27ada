// "Did you mean": the member name a caller most likely meant by a name that
// no member of a record has, for the notes about the members it skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace drelvo::core {

// Offered the record's names one at a time, keeps the one nearest to `key`:
// the same name in another case or spelling of its words (maxOutputTokens
// for max_output_tokens), or one at most about a third of its letters away,
// a swap of neighbouring letters counting as one edit. Of names equally
// near, the first offered wins.
class MemberSuggestion {
 public:
  explicit MemberSuggestion(std::string_view key);
  void consider(std::string_view name);
  // The nearest name as offered, or "" when none is near.
  const std::string& best() const { return best_; }

 private:
  std::string key_;  // folded
  std::string best_;
  std::size_t best_distance_ = SIZE_MAX;
};

}  // namespace drelvo::core
