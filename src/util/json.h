#pragma once
// JSON for the agent's small records, with the rules every peer of ours relies on:
// - writing: no white space, keys in the record's order, "<", ">" and "&" escaped as \u003c,
//   \u003e and \u0026, invalid UTF-8 replaced by U+FFFD;
// - reading: one JSON object, keys in any order and of any letter case, unknown keys ignored,
//   null leaves a field as it is, and a value of the wrong JSON type rejects the whole object.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace util::json {

class Writer {
 public:
  void beginObject();
  void endObject();
  void key(std::string_view k);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void boolean(bool v);
  void stringList(const std::vector<std::string>& list);
  const std::string& text() const { return out_; }

 private:
  void separate();
  std::string out_;
  bool first_ = true;
};

// One field of a record: its JSON key, its member, and whether a zero value is left out.
template <class T>
struct Field {
  std::string_view key;
  std::variant<std::string T::*, std::int64_t T::*, bool T::*, std::vector<std::string> T::*> member;
  bool omitEmpty = true;
};

template <class T, std::size_t N>
std::string encode(const T& record, const std::array<Field<T>, N>& fields) {
  Writer w;
  w.beginObject();
  for (const Field<T>& f : fields) {
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::vector<std::string>>) {
            if (f.omitEmpty && value.empty()) return;
          } else {
            if (f.omitEmpty && value == V{}) return;
          }
          w.key(f.key);
          if constexpr (std::is_same_v<V, std::string>) w.string(value);
          else if constexpr (std::is_same_v<V, std::int64_t>) w.integer(value);
          else if constexpr (std::is_same_v<V, bool>) w.boolean(value);
          else w.stringList(value);
        },
        f.member);
  }
  w.endObject();
  return w.text();
}

// Parses `text` as exactly one JSON value; a value that is not an object gives a discarded json.
nlohmann::ordered_json parseObject(std::string_view text);

bool sameKey(std::string_view a, std::string_view b);  // ASCII letters compared without case

// Assigns one JSON value to one member; false when the JSON type does not fit.
bool assign(std::string& out, const nlohmann::ordered_json& v);
bool assign(std::int64_t& out, const nlohmann::ordered_json& v);
bool assign(bool& out, const nlohmann::ordered_json& v);
bool assign(std::vector<std::string>& out, const nlohmann::ordered_json& v);

// Reads the fields of `record` from the object `obj`; false when `obj` is not an object or a
// known key holds a value of the wrong type. Later keys win over earlier ones of the same name.
template <class T, std::size_t N>
bool decodeObject(const nlohmann::ordered_json& obj, T& record, const std::array<Field<T>, N>& fields) {
  if (!obj.is_object()) return false;
  for (const auto& [k, v] : obj.items()) {
    for (const Field<T>& f : fields) {
      if (!sameKey(k, f.key)) continue;
      if (!std::visit([&](auto member) { return assign(record.*member, v); }, f.member)) return false;
      break;
    }
  }
  return true;
}

template <class T, std::size_t N>
bool decode(std::string_view text, T& record, const std::array<Field<T>, N>& fields) {
  return decodeObject(parseObject(text), record, fields);
}

}  // namespace util::json
