// What the system says about this computer's IPv4 addresses: the source address its routing
// would pick toward a destination (no packet is sent: connecting a datagram socket only picks
// the route), the addresses its host name resolves to, and the system's reading of a dotted quad.
//
//   std::optional<std::string> here = platforms::route_source("192.0.2.1");
//   for (const std::string& ip : platforms::host_name_addresses()) ...;
//
// Thread rules: none; each call stands alone.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platforms {

// The local address of a datagram socket connected to (`destination`, port 9); nullopt on any
// system error or when `destination` is not a dotted quad.
std::optional<std::string> route_source(const std::string& destination);

// The IPv4 addresses the host name resolves to, in the resolver's order (repeats included);
// empty on any system error.
std::vector<std::string> host_name_addresses();

// A dotted quad as a host-order number, read the way the system reads it (inet_pton); nullopt
// for anything else.
std::optional<unsigned long> parse_ipv4(const std::string& text);

}  // namespace platforms
