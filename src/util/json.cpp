#include "util/json.h"

#include <limits>

namespace util::json {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  unsigned char c1 = byte(i + 1);
  if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return 0;  // overlong, surrogate
  if (n == 4 && ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))) return 0;  // overlong, > U+10FFFF
  return n;
}

}  // namespace

void Writer::separate() {
  if (!first_) out_.push_back(',');
  first_ = false;
}

void Writer::beginObject() {
  out_.push_back('{');
  first_ = true;
}

void Writer::endObject() {
  out_.push_back('}');
  first_ = false;
}

void Writer::key(std::string_view k) {
  separate();
  string(k);
  out_.push_back(':');
  first_ = true;  // the value follows without a comma
}

void Writer::string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out_.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out_ += "\\u00";
            out_.push_back(hex[c >> 4]);
            out_.push_back(hex[c & 15]);
          } else {
            out_.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t n = utf8Length(s, i);
    if (n == 0) {
      out_ += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript; they travel escaped.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out_ += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out_.append(s.substr(i, n));
    }
    i += n;
  }
  out_.push_back('"');
  first_ = false;
}

void Writer::integer(std::int64_t v) {
  out_ += std::to_string(v);
  first_ = false;
}

void Writer::boolean(bool v) {
  out_ += v ? "true" : "false";
  first_ = false;
}

void Writer::stringList(const std::vector<std::string>& list) {
  out_.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out_.push_back(',');
    string(list[i]);
  }
  out_.push_back(']');
  first_ = false;
}

nlohmann::ordered_json parseObject(std::string_view text) {
  auto v = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (!v.is_object()) return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded);
  return v;
}

bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool assign(std::string& out, const nlohmann::ordered_json& v) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool assign(std::int64_t& out, const nlohmann::ordered_json& v) {
  if (v.is_null()) return true;
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return true;
  }
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;  // fractions, exponents and out-of-range numbers do not fit an integer
}

bool assign(bool& out, const nlohmann::ordered_json& v) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool assign(std::vector<std::string>& out, const nlohmann::ordered_json& v) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    std::string s;
    if (!assign(s, item)) return false;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return true;
}

}  // namespace util::json
