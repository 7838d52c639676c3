#pragma once
// The secrets the relay checks: access keys of agents, credentials of technicians. Every
// comparison takes time that does not depend on where two secrets differ.
#include <string>
#include <string_view>
#include <vector>

namespace relay {

bool equalSecrets(std::string_view a, std::string_view b);

class Credentials {
 public:
  Credentials(std::vector<std::string> accessKeys, std::vector<std::string> technicians)
      : accessKeys_(std::move(accessKeys)), technicians_(std::move(technicians)) {}

  bool acceptsAccessKey(std::string_view key) const { return anyEqual(accessKeys_, key); }
  bool isTechnician(std::string_view token) const { return anyEqual(technicians_, token); }

 private:
  static bool anyEqual(const std::vector<std::string>& secrets, std::string_view candidate);

  std::vector<std::string> accessKeys_;
  std::vector<std::string> technicians_;
};

}  // namespace relay
