#pragma once
// Whether two JSON trees are the same down to the kind of each number (an
// integer, an unsigned integer or a double, bit for bit), which `==` does not
// tell apart.
#include <cstring>

#include "base/json_text.hpp"

namespace velkin::test {

inline bool same_json_tree(const json& a, const json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
      if (x.key() != y.key() || !same_json_tree(*x, *y)) return false;
    return true;
  }
  if (a.is_array()) {
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_json_tree(a[i], b[i])) return false;
    return true;
  }
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

}  // namespace velkin::test
