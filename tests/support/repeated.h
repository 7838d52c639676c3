#pragma once
// Long texts for limit tests: `unit` written `times` times.
#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

}  // namespace testing_support
