#pragma once
// A scripted web for tests: each address answers with a status and a body, or fails.
#include <map>
#include <vector>

#include "net/http_fetch.h"

namespace testing_support {

class FakeFetch final : public net::HttpFetch {
 public:
  struct Answer {
    long status = 200;
    std::string body;
    util::Error failure;  // set: no answer at all
  };
  std::map<std::string, Answer> answers;  // missing addresses answer 404
  std::vector<std::string> asked;

  util::Result<long> get(const std::string& url, std::chrono::milliseconds, std::size_t maxBody,
                         const Sink& sink, std::stop_token) override {
    asked.push_back(url);
    auto it = answers.find(url);
    if (it == answers.end()) return 404L;
    if (it->second.failure) return it->second.failure;
    std::string_view body(it->second.body);
    body = body.substr(0, maxBody);
    if (!body.empty() && !sink(std::span<const char>(body.data(), body.size())))
      return util::Error("GET " + url + ": interrompido");
    return it->second.status;
  }
};

}  // namespace testing_support
