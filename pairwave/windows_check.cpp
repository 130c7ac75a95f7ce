// The Windows half of the diagnosis: one PowerShell run reports the firewall rules bound to
// this executable, the firewall profiles, the networks' categories and the adapters; the
// decision over that report is pure.
#include <algorithm>
#include <cctype>
#include <map>

#include "pairwave/diagnosis.h"
#include "pairwave/relay.h"
#include "support/log.h"
#include "support/utf8.h"

namespace pairwave {

using support::Json;

// fill_win_check turns doubled braces into single ones and replaces {exe} with the quoted path.
// The script prints one compressed JSON object with rules, profiles, nets and addrs. Only inbound,
// enabled rules are kept, reduced to their action and profile text.
const char* const WIN_CHECK = R"ps($ErrorActionPreference = 'SilentlyContinue'
$r = @(Get-NetFirewallApplicationFilter -Program '{exe}' | Get-NetFirewallRule |
  Where-Object {{ $_.Direction -eq 'Inbound' -and $_.Enabled -eq 'True' }} |
  ForEach-Object {{ @{{action = "$($_.Action)"; profile = "$($_.Profile)"}} }})
$p = @(Get-NetFirewallProfile | ForEach-Object {{ @{{name = "$($_.Name)"; on = "$($_.Enabled)"}} }})
$c = @(Get-NetConnectionProfile | ForEach-Object {{ @{{if = $_.InterfaceIndex; cat = "$($_.NetworkCategory)"}} }})
$a = @(Get-NetIPAddress -AddressFamily IPv4 | ForEach-Object {{
  @{{ip = $_.IPAddress; if = $_.InterfaceIndex;
     desc = "$((Get-NetAdapter -InterfaceIndex $_.InterfaceIndex).InterfaceDescription)"}} }})
@{{rules = $r; profiles = $p; nets = $c; addrs = $a}} | ConvertTo-Json -Compress -Depth 4)ps";

// A function-local static, so the pattern is compiled once on first use. It contains a bare "vpn",
// so any description holding that word matches.
const std::regex& vpn_adapter() {
  static const std::regex pattern(
      "wireguard|wintun|tap-|openvpn|mullvad|nordlynx|proton|anyconnect|cisco|fortinet|forticlient|pangp|"
      "globalprotect|juniper|pulse secure|sonicwall|zscaler|cloudflare warp|expressvpn|surfshark|"
      "private internet access|hotspot shield|windscribe|ivpn|vpn",
      std::regex::icase);
  return pattern;
}

Json check_json(const Check& check) {
  Json out = Json::object();
  out["text"] = check.text;
  // With no fix, the key is left out rather than set to null.
  if (check.fix) out["fix"] = *check.fix;
  return out;
}

// Each single quote is doubled because the path sits inside a single-quoted PowerShell string:
// C:\it's\app.exe becomes C:\it''s\app.exe. The template scan tests for {exe} before the brace
// pairs. Single braces are copied unchanged.
std::string fill_win_check(const std::string& executable) {
  std::string quoted;
  for (char c : executable) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  const std::string tpl = WIN_CHECK;
  std::string out;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl.compare(i, 5, "{exe}") == 0) {
      out += quoted;
      i += 4;
    } else if ((tpl[i] == '{' || tpl[i] == '}') && i + 1 < tpl.size() && tpl[i + 1] == tpl[i]) {
      out += tpl[i];
      ++i;
    } else {
      out += tpl[i];
    }
  }
  return out;
}

namespace {

// A value that is not an array is wrapped as a one-element array if truthy and dropped otherwise.
// A missing key also gives an empty array, so the loops below need no checks.
Json as_list(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return Json::array();
  if (it->is_array()) return *it;
  return support::truthy(*it) ? Json::array({*it}) : Json::array();
}

std::string text_or_empty(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  // A non-string value comes back as its JSON text, so a boolean true yields "true", not "True".
  return it->is_string() ? it->get<std::string>() : support::dump_json(*it);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A rule covers a profile when its profile text is "Any" or contains the profile's name.
bool covers(const Json& rule, const std::string& profile) {
  const std::string p = rule.at("profile").get<std::string>();
  return p == "Any" || p.find(profile) != std::string::npos;
}

bool any_rule(const Json& rules, const char* action, const std::string& profile) {
  for (const Json& rule : rules) {
    if (rule.at("action").get<std::string>() == action && covers(rule, profile)) return true;
  }
  return false;
}

}  // namespace

Diagnosis judge_windows(const Json& doc, const std::vector<std::string>& lan) {
  Diagnosis out;
  const Json rules = as_list(doc, "rules");
  const Json profiles = as_list(doc, "profiles");
  const Json nets = as_list(doc, "nets");
  const Json addrs = as_list(doc, "addrs");

  // Keys are the dumped JSON of the interface index. Lookups below dump the address's index the
  // same way, so the two sides match only if the script emits them in the same JSON form.
  std::map<std::string, std::string> category;  // by the interface index's JSON text
  for (const Json& net : nets) category[support::dump_json(net.at("if"))] = net.at("cat").get<std::string>();
  std::set<std::string> enabled;
  for (const Json& p : profiles) {
    if (text_or_empty(p, "on") == "True") enabled.insert(p.at("name").get<std::string>());
  }

  for (const Json& a : addrs) {
    const std::string desc = lower(text_or_empty(a, "desc"));
    // Tailscale adapters are skipped before the pattern is tried, so they never count as a VPN.
    if (desc.find("tailscale") != std::string::npos) continue;
    if (std::regex_search(desc, vpn_adapter())) out.vpn.insert(a.at("ip").get<std::string>());
  }
  if (!out.vpn.empty()) {
    std::set<std::string> adapters;
    for (const Json& a : addrs) {
      if (out.vpn.count(a.at("ip").get<std::string>())) adapters.insert(a.at("desc").get<std::string>());
    }
    std::string list;
    // The descriptions come from a std::set, so they are listed sorted and without duplicates,
    // joined by ", ".
    for (const auto& d : adapters) list += (list.empty() ? "" : ", ") + d;
    out.checks.push_back({"A VPN is on on this PC (" + list +
                              "). Phones may not reach the PC while it's on: turn it off, or allow local network "
                              "access in its settings.",
                          std::nullopt});
  }

  std::optional<std::string> chosen;
  // The first LAN address, in the caller's order, that is not on a VPN and whose network category
  // names an enabled firewall profile picks the profile. DomainAuthenticated is mapped to Domain.
  // An address with no known category gets an empty category.
  for (const std::string& ip : lan) {
    if (out.vpn.count(ip)) continue;
    std::string cat;
    for (const Json& a : addrs) {
      if (a.at("ip").get<std::string>() == ip) {
        auto it = category.find(support::dump_json(a.at("if")));
        if (it != category.end()) cat = it->second;
        break;
      }
    }
    const std::string profile = cat == "DomainAuthenticated" ? "Domain" : cat;
    if (enabled.count(profile)) {
      chosen = profile;
      break;
    }
  }
  // When no address qualifies, only the VPN finding, if any, is returned.
  if (!chosen) return out;

  // A blocking rule outranks an allowing one for the same profile.
  if (any_rule(rules, "Block", *chosen)) {
    out.checks.push_back({"Windows Firewall blocks phones from reaching Sprevo.", "firewall"});
  } else if (!any_rule(rules, "Allow", *chosen)) {
    // On a public network the advice is to change the network's category, so no firewall fix is
    // offered.
    if (*chosen == "Public") {
      out.checks.push_back(
          {"Windows treats this network as public, so it keeps phones out. If it's your own "
           "Wi-Fi, set it to Private in Windows Settings, Network & internet.",
           std::nullopt});
    } else {
      out.checks.push_back({"Windows Firewall doesn't let phones reach Sprevo yet.", "firewall"});
    }
  }
  return out;
}

// Any failure, whether running PowerShell, repairing the text or parsing the JSON, is logged and
// yields an empty Diagnosis. A failed check therefore reports no problems instead of raising an
// error.
Diagnosis windows_checks(const NetworkTools& tools, const std::vector<std::string>& lan) {
  std::optional<Json> doc;
  try {
    const std::string script = fill_win_check(tools.executable());
    const std::string out =
        run_tool({tools.powershell, "-NoProfile", "-NonInteractive", "-Command", script}, tools.windows_timeout);
    // The console's code page is not UTF-8: a description outside ASCII keeps its place with a
    // replacement character instead of spoiling the whole report.
    doc = support::parse_json(support::utf8::valid(out) ? out : support::utf8::repair(out));
    if (!doc) throw ToolFailed("the check's output is not JSON");
  } catch (const std::exception& e) {
    support::log::info("phone: firewall check: %s", e.what());
    return {};
  }
  return judge_windows(*doc, lan);
}

}  // namespace pairwave
