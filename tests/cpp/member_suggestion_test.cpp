#include "core/json/member_suggestion.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

using drelvo::core::MemberSuggestion;

namespace {

std::string suggested(std::string_view key, std::initializer_list<std::string_view> names) {
  MemberSuggestion s(key);
  for (std::string_view name : names) s.consider(name);
  return s.best();
}

}  // namespace

TEST(MemberSuggestion, NearestNameOrNone) {
  struct Case {
    std::string_view key;
    std::initializer_list<std::string_view> names;
    std::string_view want;
  };
  const Case cases[] = {
      // Another case or spelling of the same words.
      {"maxOutputTokens", {"temperature", "max_output_tokens"}, "max_output_tokens"},
      {"MAX-OUTPUT-TOKENS", {"max_output_tokens"}, "max_output_tokens"},
      {"tool_name", {"type", "toolName"}, "toolName"},
      // Letters left out, changed or swapped.
      {"temprature", {"top_p", "temperature"}, "temperature"},
      {"total", {"total_ms"}, "total_ms"},
      {"nmae", {"name", "schema"}, "name"},
      {"abcdxy", {"abcdef"}, "abcdef"},
      // Too far from every name: more than about a third of the letters.
      {"zzz", {"temperature", "top_p"}, ""},
      {"abcxyz", {"abcdef"}, ""},
      {"x", {}, ""},
      // The nearest wins, and of names equally near the first offered.
      {"tmp", {"temperature", "temp"}, "temp"},
      {"abcf", {"abcd", "abce"}, "abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested(c.key, c.names), c.want) << c.key;
}
