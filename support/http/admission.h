// Who may have a place on a server whose connections are bounded, when peers compete for them:
// decides from the open connections alone (their address, standing, wait and idleness) which
// one to cut for a newcomer, or that the newcomer is refused. It holds no socket and no thread.
//
//   Admission admission({.seats = 128, .seats_per_address = 16, .waiting = 256, .grace = 2s});
//   Verdict v = admission.arrive("192.168.1.7", peers);    // a new connection, before its request
//   Verdict w = admission.seat(claimant, peers);           // its first request has arrived
//   if (v.kind == Verdict::cut) ...cut the connection v.victim...
//
//   // Each of two servers, in a process that may hold `limit` descriptors:
//   AdmissionLimits mine = within_descriptors(AdmissionLimits{}, limit, 2);
//
// A connection first waits for its first request; once that request has arrived it takes a
// seat. The two are bounded apart, so silence never costs a peer who speaks:
// - Waiting: at most `waiting` connections. A newcomer takes the place of the connection that
//   has waited past `grace` the longest. One within its grace keeps its place against any
//   newcomer of its own address, and against one of another address unless its own address
//   holds at least two more waiting connections than the newcomer's (it then loses its newest).
//   So silent connections cannot cut a phone that sends its request within the grace, however
//   fast they come, and an address alone with its phone is never the one that gives way.
// - Seats: at most `seats`, and `seats_per_address` per address (0: no limit of its own). A
//   first request takes the seat of a stranger (a connection whose request proved no right),
//   at its own address when that is full, else of the address holding the most strangers.
//   When only trusted connections hold seats, the address holding the most gives one up (an
//   idle one first) to a request whose address holds at least two fewer; a first request
//   being answered is never cut. So peers with the right share the seats by address and never
//   outrank a newcomer's first request: to keep it out they need `seats` addresses.
// - Closing: a connection that has ended leaves its seat or place at once; `closing` is the room
//   beyond them for ended connections that still send their last answer. Each connection holds a
//   descriptor, and a server holds at most `waiting + seats + closing` sockets (sockets());
//   within_descriptors() sizes the servers of one process so that together they leave room for
//   the process's own files.
//
// Thread rules: none; a const object may be used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace support::http {

struct Peer {
  enum class Standing {
    waiting,        // no request yet
    first_request,  // its first request is being answered and has proved no right yet
    stranger,       // a request was answered and proved no right
    trusted,        // a request proved the peer's right
  };
  std::uint64_t id = 0;
  std::string address;
  Standing standing = Standing::waiting;
  std::chrono::milliseconds waited{0};  // since it was accepted
  bool idle = false;                    // between requests
};

struct AdmissionLimits {
  std::size_t seats = 128;
  std::size_t seats_per_address = 0;
  std::size_t waiting = 256;
  std::size_t closing = 64;
  std::chrono::milliseconds grace{2000};
};

// The most sockets a server with these limits holds open at once.
std::size_t sockets(const AdmissionLimits& limits);

// Descriptors a process keeps for its own files (models, recordings, transcripts, the log,
// devices, pipes) beside its servers' connections: an eighth of its limit, and never fewer than
// this many.
inline constexpr std::uint64_t OWN_FILES_RESERVE = 128;

// The limits of each of `servers` servers in a process that may hold `descriptors` open: `wanted`
// when all of them fit beside the reserve for the process's own files, else every bound smaller
// in the same proportion (the bound per address with them, but never below a phone's few
// connections), and never so small that a server cannot serve at all.
AdmissionLimits within_descriptors(const AdmissionLimits& wanted, std::uint64_t descriptors, std::size_t servers);

struct Verdict {
  enum Kind { admit, cut, refuse };
  Kind kind = admit;
  std::uint64_t victim = 0;  // with `cut`
  bool operator==(const Verdict&) const = default;
};

class Admission {
 public:
  explicit Admission(AdmissionLimits limits) : limits_(limits) {}

  // A new connection from `address`; `peers` are the other open connections, oldest first.
  Verdict arrive(const std::string& address, const std::vector<Peer>& peers) const;
  // `claimant`'s first request has arrived and needs a seat; `peers` as above, without it.
  Verdict seat(const Peer& claimant, const std::vector<Peer>& peers) const;

  const AdmissionLimits& limits() const { return limits_; }

 private:
  AdmissionLimits limits_;
};

}  // namespace support::http
