// What the package's readers of index JSON share.
#pragma once

#include <nlohmann/json.hpp>

/// The index's JSON, its keys in the order they were written.
using OrderedJson = nlohmann::ordered_json;

/// True when `j` has a member `key` that is text.
inline bool text_field(const OrderedJson& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string();
}
