/*
 * Converts a Pending record to and from compact JSON through PendingText, which holds the time as
 * RFC 3339 text; encoding formats At first, and decoding parses it only after the JSON fields are
 * read.
 */
#include "update/pending.h"

#include <array>

#include "util/json.h"
#include "util/rfc3339.h"

namespace update {

namespace {

// The record as it travels: the time as RFC 3339 text.
struct PendingText {
  std::string from, to, at;
  bool healthy = false;
};
using F = util::json::Field<PendingText>;
// omitEmpty is false on all four, so even empty strings and false are written.
const std::array<F, 4> fields{{
    {"from", &PendingText::from, false},
    {"to", &PendingText::to, false},
    {"at", &PendingText::at, false},
    {"healthy", &PendingText::healthy, false},
}};

}  // namespace

bool Pending::NeedsRollback(std::chrono::system_clock::time_point now) const {
  // Exactly HealthLimit after At is not yet too long: 240 s gives false, 241 s true.
  return !Healthy && now - At > HealthLimit;
}

std::string EncodePending(const Pending& p) {
  return util::json::encode(PendingText{p.From, p.To, util::formatRFC3339(p.At), p.Healthy}, fields);
}

util::Result<Pending> DecodePending(std::string_view text) {
  PendingText t;
  if (!util::json::decode(text, t, fields)) return util::Error("registro de atualização inválido");
  Pending p{t.from, t.to, {}, t.healthy};
  // An absent or empty "at" keeps the zero time_point instead of failing.
  if (!t.at.empty()) {
    auto at = util::parseRFC3339(t.at);
    if (!at) return util::Error("registro de atualização inválido");
    p.At = *at;
  }
  return p;
}

}  // namespace update
