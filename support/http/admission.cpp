#include "support/http/admission.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

namespace support::http {

namespace {

using Standing = Peer::Standing;
using Counted = std::function<bool(const Peer&)>;

// A phone opens its page, its event stream and a question or two at once.
constexpr std::size_t PHONE_CONNECTIONS = 4;
// The least a server keeps however low the limit, so that a page or a phone can still be served.
constexpr std::size_t LEAST_WAITING = 8, LEAST_SEATS = 4, LEAST_CLOSING = 2;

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

std::size_t sockets(const AdmissionLimits& limits) { return limits.waiting + limits.seats + limits.closing; }

AdmissionLimits within_descriptors(const AdmissionLimits& wanted, std::uint64_t descriptors, std::size_t servers) {
  const std::uint64_t reserve = std::max(OWN_FILES_RESERVE, descriptors / 8);
  const std::uint64_t room = descriptors > reserve ? (descriptors - reserve) / std::max<std::size_t>(servers, 1) : 0;
  const std::size_t want = sockets(wanted);
  if (room >= want) return wanted;
  // room < want here, so no product below overflows.
  const auto share = [&](std::size_t bound, std::size_t least) {
    return std::min(bound, std::max<std::size_t>(least, static_cast<std::size_t>(bound * room / want)));
  };
  AdmissionLimits fitted = wanted;
  fitted.waiting = share(wanted.waiting, LEAST_WAITING);
  fitted.seats = share(wanted.seats, LEAST_SEATS);
  fitted.closing = share(wanted.closing, LEAST_CLOSING);
  if (wanted.seats_per_address > 0 && wanted.seats > 0)
    fitted.seats_per_address =
        std::min({wanted.seats_per_address, fitted.seats,
                  std::max(PHONE_CONNECTIONS, wanted.seats_per_address * fitted.seats / wanted.seats)});
  return fitted;
}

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
