#pragma once
// The key-value settings: one JSON value under each key.
#include <string>

#include "store/store.hpp"

namespace velkin {

// The stored value, or null when the key has none.
json get_kv(Store& store, const std::string& key);
// The write that stores the value under the key; null deletes the row.
Store::Write kv_write(std::string key, const json& value);

}  // namespace velkin
