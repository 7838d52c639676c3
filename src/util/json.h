#pragma once
// JSON for the agent's small records, with the rules every peer of ours relies on:
// - writing: no white space, keys in the record's order, "<", ">" and "&" escaped as \u003c,
//   \u003e and \u0026, invalid UTF-8 replaced by U+FFFD;
// - reading: one JSON object, keys in any order and of any letter case, unknown keys ignored,
//   null leaves a field as it is, and a value of the wrong JSON type rejects the whole object;
//   the cost is linear in the text, whatever a hostile peer sends.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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
// Builds the whole value: for our own files, not for what arrives from the network.
nlohmann::json parseObject(std::string_view text);

bool sameKey(std::string_view a, std::string_view b);  // ASCII letters compared without case

// Where the value of one known key goes.
using Slot = std::variant<std::string*, std::int64_t*, bool*, std::vector<std::string>*>;
// The slot of a key of the object being read; none for a key the record does not know.
using SlotLookup = std::function<std::optional<Slot>(std::string_view key)>;

// Containers deeper than this reject the text: our records nest two deep, and a bound keeps a
// hostile text from costing memory by depth.
inline constexpr int maxDepth = 16;

enum class Extent {
  whole,       // the text is exactly one value
  firstValue,  // the first value counts; whatever follows it does not
};

// Reads one JSON object into the slots its keys name, in time linear in the text, keeping nothing
// for unknown keys. False when the text is not one object, nests deeper than maxDepth, or a known
// key holds a value of the wrong type. Null leaves a field as it is (a list becomes empty); later
// keys win over earlier ones of the same name.
bool readObject(std::string_view text, const SlotLookup& slotFor, Extent extent = Extent::whole);

template <class T, std::size_t N>
SlotLookup slotsOf(T& record, const std::array<Field<T>, N>& fields) {
  return [&record, &fields](std::string_view key) -> std::optional<Slot> {
    for (const Field<T>& f : fields)
      if (sameKey(key, f.key)) return std::visit([&](auto member) { return Slot(&(record.*member)); }, f.member);
    return std::nullopt;
  };
}

template <class T, std::size_t N>
bool decode(std::string_view text, T& record, const std::array<Field<T>, N>& fields, Extent extent = Extent::whole) {
  return readObject(text, slotsOf(record, fields), extent);
}

}  // namespace util::json
