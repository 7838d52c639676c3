#pragma once
// Error values with short texts, in the style the whole agent uses: a failure is a value that
// carries its text, and a wrapped error keeps its cause so callers can still recognise it.
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace util {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string text) : node_(std::make_shared<Node>(Node{std::move(text), nullptr})) {}

  // A new error whose full text is `text` and which keeps `cause` for `is`.
  static Error wrap(std::string text, const Error& cause) {
    Error e;
    e.node_ = std::make_shared<Node>(Node{std::move(text), cause.node_});
    return e;
  }

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const {
    static const std::string none;
    return node_ ? node_->text : none;
  }
  // True when this error is `target` or wraps it somewhere down its chain of causes.
  bool is(const Error& target) const {
    for (auto n = node_; n; n = n->cause)
      if (n == target.node_) return true;
    return false;
  }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
  };
  std::shared_ptr<const Node> node_;
};

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const {
    static const Error none;
    return ok() ? none : std::get<1>(v_);
  }

 private:
  std::variant<T, Error> v_;
};

}  // namespace util
