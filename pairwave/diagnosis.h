// Why a phone on the same Wi-Fi might not reach the phone server: the platform's firewall and
// VPN checks (Windows, macOS), then one route probe on every system; and, on Windows, the
// elevated request that lets the phone port through the firewall.
//
//   Diagnosis d = diagnose(tools, {"192.168.1.23"});
//   for (const Check& c : d.checks) show(c.text, c.fix);   // fix: "firewall" or none
//   bool vpn = d.vpn.count("10.8.0.2");
#pragma once

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pairwave/network_tools.h"
#include "support/json.h"

namespace pairwave {

struct Check {
  std::string text;
  std::optional<std::string> fix;  // "firewall" where the page may offer the automatic fix

  bool operator==(const Check&) const = default;
};

struct Diagnosis {
  std::vector<Check> checks;
  std::set<std::string> vpn;  // addresses on a VPN adapter or interface
};

support::Json check_json(const Check& check);  // {"text": ..., "fix": ...} without a null fix

// The name of the inbound rule the firewall fix leaves.
inline constexpr const char* FW_RULE = "Sprevo (phone view)";

// Adapter descriptions that name a VPN (searched anywhere, any letter case).
const std::regex& vpn_adapter();

// The Windows check script with its one placeholder, and the script filled for an executable.
extern const char* const WIN_CHECK;
std::string fill_win_check(const std::string& executable);
// The decision over the script's JSON output for the local addresses `lan` (pure). Throws
// when a record lacks a field that the decision reads.
Diagnosis judge_windows(const support::Json& doc, const std::vector<std::string>& lan);
// Runs the script; a tool failure or output that is not JSON is logged and gives nothing.
Diagnosis windows_checks(const NetworkTools& tools, const std::vector<std::string>& lan);

// The macOS tools' outputs: block-all reported on, and the VPN interfaces' IPv4 addresses
// (Tailscale's left out).
bool blocks_all(const std::string& socketfilterfw_output);
std::vector<std::string> vpn_interface_addresses(const std::string& ifconfig_output);
Diagnosis mac_checks(const NetworkTools& tools);

Diagnosis diagnose(const NetworkTools& tools, const std::vector<std::string>& lan);

// The parameters of the elevated "cmd.exe" that replaces the program's inbound rules with one.
std::string firewall_parameters(const std::string& executable, int port);
// True when the elevated request was started (never on other systems, which log nothing).
bool allow_through_firewall(const NetworkTools& tools, int port);

}  // namespace pairwave
