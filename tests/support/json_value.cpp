#include "json_value.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

constexpr std::size_t DEPTH_MAX = 64;

const Json& null_value() {
  static const Json none;
  return none;
}

// Builds a Json from nlohmann's events: nlohmann reads the text (escapes,
// UTF-8, numbers, literals), and this refuses what it lets through and a
// strict client would not take: a key repeated in one object, and nesting
// past DEPTH_MAX.
class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Json root;
  std::string error;
  bool cut_short = false;

  explicit Builder(std::size_t length) : length_(length) {}

  bool null() override { return put(Json{}); }
  bool boolean(bool value) override {
    Json v;
    v.type = Json::Type::BOOL;
    v.boolean = value;
    return put(std::move(v));
  }
  bool number_integer(number_integer_t value) override { return number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(value); }
  bool string(string_t& value) override {
    Json v;
    v.type = Json::Type::STRING;
    v.text = value;
    return put(std::move(v));
  }
  bool binary(binary_t&) override { return refuse("binary data"); }
  bool start_object(std::size_t) override { return open(Json::Type::OBJECT); }
  bool key(string_t& name) override {
    if (open_.back()->members.count(name)) return refuse("repeated key " + name);
    key_ = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::Type::ARRAY); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // The reader counts the end of the input as one more byte read.
    cut_short = position > length_;
    error = ex.what();
    return false;
  }

 private:
  std::size_t length_;
  std::vector<Json*> open_;  // the objects and arrays not yet closed, outermost first
  std::string key_;          // of the next member of the innermost object

  bool refuse(const std::string& why) {
    error = why;
    return false;
  }
  bool number(double value) {
    Json v;
    v.type = Json::Type::NUMBER;
    v.number = value;
    return put(std::move(v));
  }
  // Places `value` where the text puts it; returns where it went.
  Json* place(Json value) {
    if (open_.empty()) return &(root = std::move(value));
    Json& parent = *open_.back();
    if (parent.type == Json::Type::ARRAY) return &parent.items.emplace_back(std::move(value));
    return &(parent.members[key_] = std::move(value));
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json::Type type) {
    if (open_.size() >= DEPTH_MAX) return refuse("nested too deep");
    Json v;
    v.type = type;
    open_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  const auto it = members.find(key);
  return it == members.end() ? null_value() : it->second;
}

JsonRead read_json(std::string_view stream, std::size_t& pos, Json& out, std::string& error) {
  out = Json{};
  std::size_t at = pos;
  while (at < stream.size() &&
         (stream[at] == ' ' || stream[at] == '\t' || stream[at] == '\n' || stream[at] == '\r'))
    ++at;
  if (at >= stream.size()) return JsonRead::INCOMPLETE;
  std::istringstream in{std::string(stream.substr(at))};
  Builder builder(stream.size() - at);
  // Not strict: the value ends where its text ends, and the stream goes on.
  if (!nlohmann::json::sax_parse(in, &builder, nlohmann::json::input_format_t::json, false)) {
    if (builder.cut_short) return JsonRead::INCOMPLETE;
    error = builder.error;
    return JsonRead::INVALID;
  }
  in.clear();
  const std::streamoff used = in.tellg();
  pos = used < 0 ? stream.size() : at + static_cast<std::size_t>(used);
  out = std::move(builder.root);
  return JsonRead::VALUE;
}
