/*
 * Compares two JSON values recursively, numbers by class and then by value, the rest by type and
 * then content. The test for numbers has to come before the comparison of types: the same
 * non-negative integer may be stored signed in one value and unsigned in the other, and would
 * otherwise differ.
 */
#include "core/json/json_equality.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace drelvo::core {

namespace {

// The reader's three number classes: non-negative integer, negative
// integer, float. A value built as a signed integer that is not negative
// belongs with the unsigned ones.
enum class NumberClass { NonNegative, Negative, Float };

NumberClass number_class(const Json& v) {
  if (v.is_number_float()) return NumberClass::Float;
  if (v.is_number_unsigned()) return NumberClass::NonNegative;
  // What is left is a signed integer, since the caller passes numbers only: 5 stored as signed is
  // NonNegative, -5 is Negative.
  return v.get<std::int64_t>() < 0 ? NumberClass::Negative : NumberClass::NonNegative;
}

bool numbers_eq(const Json& a, const Json& b) {
  const NumberClass ca = number_class(a);
  if (ca != number_class(b)) return false;
  switch (ca) {
    // The comparison of doubles applies, so NaN differs from itself and 0.0 equals -0.0.
    case NumberClass::Float: return a.get<double>() == b.get<double>();
    case NumberClass::NonNegative: return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case NumberClass::Negative: break;
  }
  return a.get<std::int64_t>() == b.get<std::int64_t>();
}

}  // namespace

bool json_values_eq(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return numbers_eq(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return true;
    case Json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case Json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_values_eq(a[i], b[i])) return false;
      return true;
    }
    case Json::value_t::object: {
      // Keys are unique within an object, so with equal sizes it is enough to find each member of
      // `a` in `b`.
      if (a.size() != b.size()) return false;
      for (const auto& [key, value] : a.items()) {
        const auto it = b.find(key);
        if (it == b.end() || !json_values_eq(value, *it)) return false;
      }
      return true;
    }
    case Json::value_t::binary:
      return a == b;
    default:
      return false;
  }
}

}  // namespace drelvo::core
