// A part of a text, as byte offsets.
#pragma once

#include <cstddef>

namespace drelvo::core {

struct TextSpan {
  std::size_t begin;
  std::size_t end;
};

}  // namespace drelvo::core
