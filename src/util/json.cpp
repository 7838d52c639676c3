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

nlohmann::json parseObject(std::string_view text) {
  auto v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!v.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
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

namespace {

// Follows the parser's events and writes each known key's value into its slot as it passes;
// values of unknown keys are only walked through. Returning false stops the parse at once.
class SlotReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit SlotReader(const SlotLookup& slotFor) : slotFor_(slotFor) {}
  bool finished() const { return finished_; }

  bool null() override {
    if (list_) list_->emplace_back();
    else if (depth_ == 1 && pending_) {
      if (auto* l = std::get_if<std::vector<std::string>*>(&*pending_)) (*l)->clear();
      pending_.reset();
    }
    return depth_ > 0;
  }
  bool boolean(bool v) override {
    return scalar([&](Slot& slot) {
      auto* b = std::get_if<bool*>(&slot);
      return b && (**b = v, true);
    });
  }
  bool number_integer(number_integer_t v) override {
    return scalar([&](Slot& slot) {
      auto* i = std::get_if<std::int64_t*>(&slot);
      return i && (**i = v, true);
    });
  }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar([&](Slot& slot) {
      auto* i = std::get_if<std::int64_t*>(&slot);
      if (!i || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
      **i = static_cast<std::int64_t>(v);
      return true;
    });
  }
  // Fractions, exponents and out-of-range numbers fit no slot.
  bool number_float(number_float_t, const string_t&) override {
    return scalar([](Slot&) { return false; });
  }
  bool string(string_t& v) override {
    if (list_) {
      list_->push_back(std::move(v));
      return true;
    }
    return scalar([&](Slot& slot) {
      auto* s = std::get_if<std::string*>(&slot);
      return s && (**s = std::move(v), true);
    });
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (list_ || (depth_ == 1 && pending_)) return false;  // no slot holds an object
    return enter();
  }
  bool key(string_t& k) override {
    if (depth_ == 1) pending_ = slotFor_(k);
    return true;
  }
  bool end_object() override {
    if (--depth_ == 0) finished_ = true;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0 || list_) return false;  // the text is not an object; lists hold only strings
    if (depth_ == 1 && pending_) {
      auto* l = std::get_if<std::vector<std::string>*>(&*pending_);
      if (!l) return false;
      listSlot_ = *l;
      listItems_.clear();
      list_ = &listItems_;  // filled aside and moved in whole at its end
      pending_.reset();
    }
    return enter();
  }
  bool end_array() override {
    --depth_;
    if (list_ && depth_ == 1) {
      *listSlot_ = std::move(listItems_);
      list_ = nullptr;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool enter() { return ++depth_ <= maxDepth; }

  // A value that is not a container: into the pending slot at the top level, rejected where only
  // strings may stand, walked past anywhere else.
  template <class Store>
  bool scalar(Store store) {
    if (depth_ == 0 || list_) return false;
    if (depth_ != 1 || !pending_) return true;
    bool ok = store(*pending_);
    pending_.reset();
    return ok;
  }

  const SlotLookup& slotFor_;
  int depth_ = 0;
  bool finished_ = false;
  std::optional<Slot> pending_;              // the slot of the key just read, at the top level
  std::vector<std::string>* list_ = nullptr;  // &listItems_ while inside a known list
  std::vector<std::string>* listSlot_ = nullptr;
  std::vector<std::string> listItems_;
};

}  // namespace

bool readObject(std::string_view text, const SlotLookup& slotFor, Extent extent) {
  SlotReader reader(slotFor);
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                      extent == Extent::whole);
  return ok && reader.finished();
}

}  // namespace util::json
