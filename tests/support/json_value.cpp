#include "json_value.h"

namespace {

const Json& null_value() {
  static const Json none;
  return none;
}

struct Reader {
  std::string_view s;
  std::size_t p;
  std::string error;
  bool incomplete = false;

  bool fail(const std::string& why) {
    if (p >= s.size()) incomplete = true;
    if (error.empty()) error = why + " at byte " + std::to_string(p);
    return false;
  }
  void space() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) ++p;
  }
  bool literal(std::string_view word) {
    for (char c : word) {
      if (p >= s.size()) return fail("cut short");
      if (s[p++] != c) return fail("bad literal");
    }
    return true;
  }
  bool hex4(unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p >= s.size()) return fail("cut short");
      const char c = s[p++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return fail("bad escape");
    }
    return true;
  }
  static void utf8(unsigned v, std::string& out) {
    if (v < 0x80) {
      out += static_cast<char>(v);
    } else if (v < 0x800) {
      out += static_cast<char>(0xC0 | (v >> 6));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += static_cast<char>(0xE0 | (v >> 12));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (v >> 18));
      out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
  }
  bool string(std::string& out) {
    ++p;  // the opening quote
    for (;;) {
      if (p >= s.size()) return fail("cut short");
      const auto c = static_cast<unsigned char>(s[p]);
      if (c == '"') {
        ++p;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c == '\\') {
        if (++p >= s.size()) return fail("cut short");
        const char e = s[p++];
        switch (e) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            unsigned v = 0;
            if (!hex4(v)) return false;
            utf8(v, out);
            break;
          }
          default:
            return fail("bad escape");
        }
        continue;
      }
      // UTF-8, checked: Go's decoder replaces bad bytes, a strict client must not see them.
      std::size_t n = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
      if (n == 0) return fail("invalid UTF-8");
      if (p + n > s.size()) return fail("cut short");
      for (std::size_t i = 1; i < n; ++i)
        if ((static_cast<unsigned char>(s[p + i]) & 0xC0) != 0x80) return fail("invalid UTF-8");
      out.append(s.substr(p, n));
      p += n;
    }
  }
  bool number(double& out) {
    const std::size_t start = p;
    if (s[p] == '-') ++p;
    if (p >= s.size()) return fail("cut short");
    if (s[p] == '0') {
      ++p;
    } else if (s[p] >= '1' && s[p] <= '9') {
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    } else {
      return fail("bad number");
    }
    if (p < s.size() && s[p] == '.') {
      ++p;
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return fail("bad number");
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
      ++p;
      if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
      if (p >= s.size() || s[p] < '0' || s[p] > '9') return fail("bad number");
      while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    }
    // A number at the very end may go on in the next read.
    if (p >= s.size()) return fail("cut short");
    out = std::stod(std::string(s.substr(start, p - start)));
    return true;
  }
  bool value(Json& out, int depth) {
    if (depth > 64) return fail("nested too deep");
    space();
    if (p >= s.size()) return fail("cut short");
    const char c = s[p];
    if (c == '{') {
      out.type = Json::Type::OBJECT;
      ++p;
      space();
      if (p < s.size() && s[p] == '}') return ++p, true;
      for (;;) {
        space();
        if (p >= s.size()) return fail("cut short");
        if (s[p] != '"') return fail("object key expected");
        std::string key;
        if (!string(key)) return false;
        space();
        if (p >= s.size()) return fail("cut short");
        if (s[p++] != ':') return fail("':' expected");
        Json member;
        if (!value(member, depth + 1)) return false;
        if (out.members.count(key)) return fail("repeated key " + key);
        out.members[key] = std::move(member);
        space();
        if (p >= s.size()) return fail("cut short");
        if (s[p] == ',') {
          ++p;
          continue;
        }
        if (s[p] == '}') return ++p, true;
        return fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      out.type = Json::Type::ARRAY;
      ++p;
      space();
      if (p < s.size() && s[p] == ']') return ++p, true;
      for (;;) {
        Json item;
        if (!value(item, depth + 1)) return false;
        out.items.push_back(std::move(item));
        space();
        if (p >= s.size()) return fail("cut short");
        if (s[p] == ',') {
          ++p;
          continue;
        }
        if (s[p] == ']') return ++p, true;
        return fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      out.type = Json::Type::STRING;
      return string(out.text);
    }
    if (c == 't') return out.type = Json::Type::BOOL, out.boolean = true, literal("true");
    if (c == 'f') return out.type = Json::Type::BOOL, literal("false");
    if (c == 'n') return out.type = Json::Type::NUL, literal("null");
    out.type = Json::Type::NUMBER;
    return number(out.number);
  }
};

}  // namespace

const Json& Json::operator[](const std::string& key) const {
  const auto it = members.find(key);
  return it == members.end() ? null_value() : it->second;
}

JsonRead read_json(std::string_view stream, std::size_t& pos, Json& out, std::string& error) {
  Reader r{stream, pos, {}};
  out = Json{};
  r.space();
  if (r.p >= stream.size()) return JsonRead::INCOMPLETE;
  if (!r.value(out, 0)) {
    if (r.incomplete) return JsonRead::INCOMPLETE;
    error = r.error;
    return JsonRead::INVALID;
  }
  pos = r.p;
  return JsonRead::VALUE;
}
