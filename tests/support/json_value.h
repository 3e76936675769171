// A strict JSON reader for the tests' IDE 2.x client: what the tools write
// is read the way arduino-cli's decoder reads it, as a stream of values,
// and anything that is not valid JSON is an error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct Json {
  enum class Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = Type::NUL;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> members;

  /// The member `key` of an object, or a null value.
  const Json& operator[](const std::string& key) const;
  bool is_string() const { return type == Type::STRING; }
};

enum class JsonRead { VALUE, INCOMPLETE, INVALID };

/// Reads the next value of `stream` from `pos` (white space before it is
/// skipped) and moves `pos` past it. INCOMPLETE when the stream ends
/// within it or before it; INVALID (with `error`) for anything else.
JsonRead read_json(std::string_view stream, std::size_t& pos, Json& out, std::string& error);
