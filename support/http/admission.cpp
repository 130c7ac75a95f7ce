#include "support/http/admission.h"

#include <functional>
#include <map>
#include <optional>

namespace support::http {

namespace {

using Standing = Peer::Standing;
using Counted = std::function<bool(const Peer&)>;

Verdict cut(const Peer& victim) { return {Verdict::cut, victim.id}; }

std::map<std::string, std::size_t> held(const std::vector<Peer>& peers, const Counted& counted) {
  std::map<std::string, std::size_t> count;
  for (const Peer& peer : peers)
    if (counted(peer)) ++count[peer.address];
  return count;
}

// The address among the peers `candidate` accepts whose `counted` peers are the most; on a tie,
// the one whose candidate is oldest.
std::optional<std::string> fullest(const std::vector<Peer>& peers, const Counted& counted, const Counted& candidate) {
  const auto count = held(peers, counted);
  std::optional<std::string> best;
  std::size_t most = 0;
  for (const Peer& peer : peers) {  // oldest first: the first of equal counts stays
    if (!candidate(peer)) continue;
    const std::size_t n = count.count(peer.address) ? count.at(peer.address) : 0;
    if (!best || n > most) {
      best = peer.address;
      most = n;
    }
  }
  return best;
}

// An idle one first, then the oldest.
const Peer* pick(const std::vector<Peer>& peers, const Counted& eligible) {
  for (const Peer& peer : peers)
    if (eligible(peer) && peer.idle) return &peer;
  for (const Peer& peer : peers)
    if (eligible(peer)) return &peer;
  return nullptr;
}

}  // namespace

Verdict Admission::arrive(const std::string& address, const std::vector<Peer>& peers) const {
  const Counted waiting = [](const Peer& p) { return p.standing == Standing::waiting; };
  const auto count = held(peers, waiting);
  std::size_t all = 0;
  for (const auto& [at, n] : count) all += n;
  if (all < limits_.waiting) return {};
  for (const Peer& peer : peers)  // oldest first: the one that has waited longest
    if (waiting(peer) && peer.waited >= limits_.grace) return cut(peer);
  const auto most = fullest(peers, waiting, waiting);
  const std::size_t mine = count.count(address) ? count.at(address) : 0;
  if (most && count.at(*most) >= mine + 2) {
    for (auto it = peers.rbegin(); it != peers.rend(); ++it)  // its newest has waited least
      if (waiting(*it) && it->address == *most) return cut(*it);
  }
  return {Verdict::refuse};
}

Verdict Admission::seat(const Peer& claimant, const std::vector<Peer>& peers) const {
  const Counted seated = [](const Peer& p) { return p.standing != Standing::waiting; };
  const Counted stranger = [](const Peer& p) { return p.standing == Standing::stranger; };
  const Counted trusted = [](const Peer& p) { return p.standing == Standing::trusted; };
  const auto count = held(peers, seated);
  std::size_t all = 0;
  for (const auto& [at, n] : count) all += n;
  const std::size_t mine = count.count(claimant.address) ? count.at(claimant.address) : 0;
  const bool address_full = limits_.seats_per_address > 0 && mine >= limits_.seats_per_address;
  if (!address_full && all < limits_.seats) return {};
  if (address_full) {
    const Peer* victim = pick(peers, [&](const Peer& p) { return stranger(p) && p.address == claimant.address; });
    return victim ? cut(*victim) : Verdict{Verdict::refuse};
  }
  if (const auto most = fullest(peers, stranger, stranger))
    return cut(*pick(peers, [&](const Peer& p) { return stranger(p) && p.address == *most; }));
  const auto most = fullest(peers, seated, trusted);
  if (most && count.at(*most) >= mine + 2)
    return cut(*pick(peers, [&](const Peer& p) { return trusted(p) && p.address == *most; }));
  return {Verdict::refuse};
}

}  // namespace support::http
