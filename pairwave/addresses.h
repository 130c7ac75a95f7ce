// This computer's IPv4 addresses that a phone on the same network could use, and the route
// probe with which the diagnosis asks which local address would carry traffic to a destination
// (no packet is ever sent: connecting a datagram socket only picks the route).
//
//   for (const auto& a : addresses()) show(a.ip, a.kind);   // "lan" entries first
//   if (source_for(neighbour("192.168.1.23")) != "192.168.1.23") ... // another route took over
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pairwave {

struct Address {
  std::string ip;    // dotted quad, as the system reported it
  std::string kind;  // "lan", or "tailscale" inside 100.64.0.0/10
};

// Where candidate addresses come from: the default route's source address, then the host
// name's IPv4 addresses in the resolver's order (repeats included). Both swallow system errors.
struct AddressSources {
  std::function<std::optional<std::string>()> route;
  std::function<std::vector<std::string>()> host_names;
};
AddressSources system_address_sources();

// Parses a dotted quad into a host-order number; nullopt for anything else.
std::optional<unsigned long> parse_ipv4(const std::string& text);
// Inside 100.64.0.0/10.
bool in_tailscale(const std::string& ip);

// Drops what does not parse, repeats, loopback, link-local and addresses that are neither
// private nor Tailscale; "lan" entries first, each kind in order of discovery.
std::vector<Address> usable_addresses(const std::vector<std::string>& found);
std::vector<Address> addresses(const AddressSources& sources = system_address_sources());

// The address on the same /24 to probe: the last part "1" becomes "2", any other becomes "1".
// Throws std::invalid_argument unless the text has exactly four dot-separated parts.
std::string neighbour(const std::string& ip);
// The local address the system would send from to reach `dest`; empty when it has none.
std::string source_for(const std::string& dest);

}  // namespace pairwave
