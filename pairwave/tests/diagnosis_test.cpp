/*
 * Tests the diagnosis that explains why phones can't reach the PC. judge_windows turns a
 * PowerShell report of firewall rules, profiles, network categories and adapter addresses into
 * checks and a set of VPN addresses. diagnose runs the platform's tools and then a route probe:
 * PowerShell on Windows, socketfilterfw and ifconfig on a Mac. allow_through_firewall asks for an
 * elevated netsh rule. Real programs are replaced by FakeTools shell scripts in a temporary folder
 * and by lambdas in NetworkTools, so each test controls a tool's output, its failure or its hang.
 */
#include "pairwave/diagnosis.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"

namespace pairwave {
namespace {

using platforms::Platform;
using support::Json;

// These are the exact texts judge_windows gives, and the tests compare whole Check values, so any
// change of wording must be made here too.
const char* const BLOCKED = "Windows Firewall blocks phones from reaching Sprevo.";
const char* const NOT_YET = "Windows Firewall doesn't let phones reach Sprevo yet.";
const char* const PUBLIC_NET =
    "Windows treats this network as public, so it keeps phones out. If it's your own Wi-Fi, set it to Private in "
    "Windows Settings, Network & internet.";

// A directory of fake programs: each is a shell script that prints what the test gives it.
class FakeTools {
 public:
  // Writes a /bin/sh script under `name`, makes it owner-executable and returns its path, ready to
  // go into a NetworkTools program field.
  std::string add(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }
  // Prints `text` exactly (a here-document keeps quotes and braces as they are).
  std::string printing(const std::string& name, const std::string& text) {
    // The quoted marker also turns off $ and backslash expansion, so text such as IFCONFIG passes
    // through byte for byte; the text must not contain a line equal to END_OF_OUTPUT.
    return add(name, "cat <<'END_OF_OUTPUT'\n" + text + "\nEND_OF_OUTPUT");
  }
  // Gives the path of a file that is never created, for the cases where a tool cannot start.
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }

 private:
  support::testing::TempDir dir_;
};

// A tool that should finish gets a limit only a hang reaches; a tool that hangs gets a short one,
// long enough for a quick tool run before it on a busy machine.
constexpr std::chrono::milliseconds FINISHES{60'000};
constexpr std::chrono::milliseconds HANGS{5'000};

// Fills the hooks every test needs: an executable path with spaces and a quote, a route probe that
// answers probe_answer for any destination, and an elevation call that returns 0. Tool paths such
// as powershell or ifconfig stay empty, for each test to set.
NetworkTools tools_for(Platform platform, std::string probe_answer = "") {
  NetworkTools tools;
  tools.platform = platform;
  tools.executable = [] { return std::string("C:\\Program Files\\Sprevo's\\sprevo.exe"); };
  tools.source_for = [probe_answer](const std::string&) { return probe_answer; };
  tools.run_elevated = [](const std::string&, const std::string&) -> std::intptr_t { return 0; };
  return tools;
}

// Builds the report judge_windows reads, with the four keys the script emits. The helpers below
// build one entry of each list; entries are tied together through the interface index "if".
Json doc(Json rules, Json profiles, Json nets, Json addrs) {
  return Json{{"rules", rules}, {"profiles", profiles}, {"nets", nets}, {"addrs", addrs}};
}

Json profile(const char* name, const char* on) { return Json{{"name", name}, {"on", on}}; }
Json net(int index, const char* cat) { return Json{{"if", index}, {"cat", cat}}; }
Json addr(const char* ip, int index, const char* desc) { return Json{{"ip", ip}, {"if", index}, {"desc", desc}}; }
Json rule(const char* action, const char* profile) { return Json{{"action", action}, {"profile", profile}}; }

// All three firewall profiles are on, so only the rules and the network categories decide a case.
const Json ALL_ON = Json::array({profile("Domain", "True"), profile("Private", "True"), profile("Public", "True")});

TEST(WindowsChecks, DecisionTable) {
  struct Case {
    const char* what;
    Json doc;
    std::vector<std::string> lan;
    std::vector<Check> expected;
    std::set<std::string> vpn;
  };
  const Json wifi = Json::array({addr("192.168.1.20", 5, "Intel Wi-Fi")});
  // The second member of each Check names the fix a user can ask for ("firewall") or none. A
  // rule's profile is a comma list or "Any": Block on "Domain, Private" beats Allow on "Any" for a
  // Private network. On a Public network, a Private-only allow gives the public-network advice
  // with no fix, while an "Any" allow clears it. A single rule object instead of an array, null
  // nets, an empty lan and an empty object all parse. The VPN case names each adapter once and in
  // sorted order, and puts all their addresses in vpn; the Tailscale adapter is not counted. Its
  // VPN check comes before the firewall check.
  const Case cases[] = {
      {"private network, no rule",
       doc(Json::array(), ALL_ON, Json::array({net(5, "Private")}), wifi),
       {"192.168.1.20"},
       {{NOT_YET, "firewall"}},
       {}},
      {"a single rule record",
       doc(rule("Allow", "Private"), ALL_ON, Json::array({net(5, "Private")}), wifi),
       {"192.168.1.20"},
       {},
       {}},
      {"nets null", doc(Json::array(), ALL_ON, nullptr, wifi), {"192.168.1.20"}, {}, {}},
      {"domain network, domain allow rule",
       doc(Json::array({rule("Allow", "Domain")}), ALL_ON, Json::array({net(5, "DomainAuthenticated")}), wifi),
       {"192.168.1.20"},
       {},
       {}},
      {"block wins over allow",
       doc(Json::array({rule("Allow", "Any"), rule("Block", "Domain, Private")}), ALL_ON,
           Json::array({net(5, "Private")}), wifi),
       {"192.168.1.20"},
       {{BLOCKED, "firewall"}},
       {}},
      {"public, private-only allow",
       doc(Json::array({rule("Allow", "Private")}), ALL_ON, Json::array({net(5, "Public")}), wifi),
       {"192.168.1.20"},
       {{PUBLIC_NET, std::nullopt}},
       {}},
      {"public, allow for any",
       doc(Json::array({rule("Allow", "Any")}), ALL_ON, Json::array({net(5, "Public")}), wifi),
       {"192.168.1.20"},
       {},
       {}},
      {"first profile off, second network private",
       doc(Json::array(), Json::array({profile("Public", "False"), profile("Private", "True")}),
           Json::array({net(5, "Public"), net(7, "Private")}),
           Json::array({addr("192.168.1.20", 5, "Intel Wi-Fi"), addr("10.0.0.4", 7, "Realtek Ethernet")})),
       {"192.168.1.20", "10.0.0.4"},
       {{NOT_YET, "firewall"}},
       {}},
      {"VPN adapters listed once, sorted; the VPN address is never judged",
       doc(Json::array(), ALL_ON, Json::array({net(5, "Private"), net(9, "Public")}),
           Json::array({addr("10.8.0.2", 9, "B-Net VPN"), addr("10.8.0.3", 9, "B-Net VPN"),
                        addr("10.9.0.2", 8, "TAP-Windows Adapter V9"), addr("100.100.1.1", 3, "Tailscale VPN"),
                        addr("192.168.1.20", 5, "Intel Wi-Fi")})),
       {"10.8.0.2", "192.168.1.20"},
       {{"A VPN is on on this PC (B-Net VPN, TAP-Windows Adapter V9). Phones may not reach the PC while it's on: "
         "turn it off, or allow local network access in its settings.",
         std::nullopt},
        {NOT_YET, "firewall"}},
       {"10.8.0.2", "10.8.0.3", "10.9.0.2"}},
      {"empty lan", doc(Json::array(), ALL_ON, Json::array({net(5, "Private")}), wifi), {}, {}, {}},
      {"missing keys", Json::object(), {"192.168.1.20"}, {}, {}},
  };
  for (const auto& c : cases) {
    const Diagnosis got = judge_windows(c.doc, c.lan);
    EXPECT_EQ(got.checks, c.expected) << c.what;
    EXPECT_EQ(got.vpn, c.vpn) << c.what;
  }
  // A rule without an "action" key makes judge_windows throw rather than pass silently.
  EXPECT_THROW(judge_windows(doc(Json::array({Json{{"profile", "Any"}}}), ALL_ON, Json::array({net(5, "Private")}),
                                 Json::array({addr("192.168.1.20", 5, "Wi-Fi")})),
                             {"192.168.1.20"}),
               std::exception);
}

// The pattern matches adapter descriptions regardless of case ("WIREGUARD", "my vpn"), and
// ordinary Wi-Fi and Ethernet adapters stay unmatched.
TEST(WindowsChecks, VpnAdapterNames) {
  for (const char* d : {"WireGuard Tunnel", "WIREGUARD", "my vpn", "TAP-Windows Adapter V9", "Cisco AnyConnect"}) {
    EXPECT_TRUE(std::regex_search(std::string(d), vpn_adapter())) << d;
  }
  for (const char* d : {"Intel(R) Wi-Fi 6 AX201", "Realtek PCIe GbE"}) {
    EXPECT_FALSE(std::regex_search(std::string(d), vpn_adapter())) << d;
  }
}

TEST(WindowsChecks, ScriptTemplateAndItsFilling) {
  const std::string tpl = WIN_CHECK;
  EXPECT_EQ(tpl.size(), 794u);
  EXPECT_EQ(std::count(tpl.begin(), tpl.end(), '\n'), 9);
  const std::string filled = fill_win_check("C:\\A'B\\x.exe");
  EXPECT_NE(filled.find("-Program 'C:\\A''B\\x.exe' |"), std::string::npos);
  EXPECT_EQ(filled.find("{{"), std::string::npos);
  EXPECT_NE(filled.find("@{rules = $r; profiles = $p; nets = $c; addrs = $a} | ConvertTo-Json -Compress -Depth 4"),
            std::string::npos);
}

TEST(WindowsChecks, RunsTheScriptThroughPowershell) {
  FakeTools fake;
  NetworkTools tools = tools_for(Platform::windows);
  // The fake prints its arguments' count and the script's first line into a file, then a report.
  const std::string report =
      R"({"rules": [], "profiles": [{"name": "Private", "on": "True"}], )"
      R"("nets": [{"if": 5, "cat": "Private"}], "addrs": [{"ip": "192.168.1.20", "if": 5, "desc": "Wi-Fi"}]})";
  // $0 is the script's own path, so the arguments land next to it in "<path>.args"; the test
  // expects four, with the script as the fourth after -Command.
  tools.powershell = fake.add("powershell.exe", "echo \"$# $1 $2 $3\" > \"$0.args\"\ncat <<'END'\n" + report + "\nEND");
  const Diagnosis got = diagnose(tools, {"192.168.1.20"});
  EXPECT_EQ(got.checks, (std::vector<Check>{{NOT_YET, "firewall"}}));
  std::ifstream args(tools.powershell + ".args");
  std::string line;
  std::getline(args, line);
  EXPECT_EQ(line, "4 -NoProfile -NonInteractive -Command");
  // A description in the console's code page (not UTF-8) still gives a report.
  tools.powershell = fake.add("cp1252", "printf '{\"addrs\": [{\"ip\": \"10.8.0.2\", \"if\": 9, "
                                        "\"desc\": \"Caf\\351 VPN\"}]}'");
  EXPECT_EQ(diagnose(tools, {}).vpn, (std::set<std::string>{"10.8.0.2"}));
}

TEST(WindowsChecks, FailedRunsAreLoggedAndGiveNothing) {
  FakeTools fake;
  struct Case {
    std::string program;
    std::string logged;
    std::chrono::milliseconds timeout;
  };
  // Each failure is listed here: no program, empty output, cut-off JSON, or a sleep that outlives
  // windows_timeout. The slow case pins only the log prefix, because the timeout's own wording
  // isn't fixed. Each failure is logged at INFO and adds no check and no VPN address.
  const Case cases[] = {
      {fake.missing("powershell.exe"), "phone: firewall check: cannot start", FINISHES},
      {fake.add("empty", "true"), "phone: firewall check: the check's output is not JSON", FINISHES},
      {fake.add("cut", R"(printf '{"rules": [{"action": "Bl')"),
       "phone: firewall check: the check's output is not JSON", FINISHES},
      {fake.add("slow", "exec sleep 600"), "phone: firewall check: ", std::chrono::milliseconds(300)},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    NetworkTools tools = tools_for(Platform::windows, "10.5.0.2");
    tools.powershell = c.program;
    tools.windows_timeout = c.timeout;
    const Diagnosis got = diagnose(tools, {"192.168.1.20"});
    EXPECT_TRUE(got.vpn.empty());
    ASSERT_EQ(got.checks.size(), 1u) << c.program;  // the route check still runs
    EXPECT_EQ(got.checks[0].text.rfind("Another connection on this PC", 0), 0u);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    EXPECT_TRUE(log.contains("INFO")) << log.text();
  }
}

// This is ifconfig output for the Mac tests. vpn_interface_addresses must return the addresses of
// utun2 and then ppp0. It must skip loopback, en0, bridge0, the inet6 line and utun3's
// 100.100.1.2.
const char* const IFCONFIG = R"(lo0: flags=8049<UP,LOOPBACK,RUNNING,MULTICAST> mtu 16384
	inet 127.0.0.1 netmask 0xff000000
en0: flags=8863<UP,BROADCAST,SMART,RUNNING,SIMPLEX,MULTICAST> mtu 1500
	inet 192.168.1.20 netmask 0xffffff00 broadcast 192.168.1.255
bridge0: flags=8863<UP> mtu 1500
	inet 10.1.1.1 netmask 0xffffff00
utun2: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1380
	inet6 fe80::1%utun2 prefixlen 64
	inet 10.8.0.2 --> 10.8.0.1 netmask 0xffffffff
	inet 10.8.0.3 --> 10.8.0.1 netmask 0xffffffff
utun3: flags=8051<UP,POINTOPOINT,RUNNING,MULTICAST> mtu 1280
	inet 100.100.1.2 --> 100.100.1.2 netmask 0xffffffff
ppp0: flags=8051<UP> mtu 1280
	inet 10.20.0.9 --> 10.20.0.1 netmask 0xffffff00)";

// blocks_all accepts both phrasings, "ENABLED!" and "set to enabled" (the fakes below use the
// second). It rejects a DISABLED state even when "enabled" appears later in the text, and it
// rejects empty text.
TEST(MacChecks, ParsersOfTheToolsOutput) {
  EXPECT_TRUE(blocks_all("Block all ENABLED!"));
  EXPECT_FALSE(blocks_all("Block all DISABLED! (enabled before)"));
  EXPECT_FALSE(blocks_all(""));
  EXPECT_EQ(vpn_interface_addresses(IFCONFIG), (std::vector<std::string>{"10.8.0.2", "10.8.0.3", "10.20.0.9"}));
}

TEST(MacChecks, ToolsRunInOrderAndStopAtTheFirstFailure) {
  FakeTools fake;
  const std::string block_all =
      "The Mac's firewall blocks all incoming connections, so phones can't reach it. Turn off \"Block all incoming "
      "connections\" in System Settings, Network, Firewall, Options.";
  const std::string mac_vpn =
      "A VPN is on on this Mac. Phones may not reach it while it's on: turn it off, or allow local network access in "
      "its settings.";
  struct Case {
    std::string socketfilterfw;
    std::string ifconfig;
    std::vector<std::string> checks;
    std::set<std::string> vpn;
    bool logged;
    std::chrono::milliseconds timeout = FINISHES;
  };
  const std::string enabled = fake.printing("fw_on", "Firewall has block all state set to enabled.");
  const std::string disabled = fake.printing("fw_off", "Firewall has block all state set to disabled.");
  const std::string ifconfig = fake.printing("ifconfig", IFCONFIG);
  // socketfilterfw runs before ifconfig. A missing socketfilterfw is logged and ifconfig is
  // skipped, so no VPN check appears even with IFCONFIG. A hanging ifconfig still keeps the
  // block-all finding already made. The probe answers with the LAN address itself, so it never
  // adds a check.
  const Case cases[] = {
      {enabled, ifconfig, {block_all, mac_vpn}, {"10.8.0.2", "10.8.0.3", "10.20.0.9"}, false},
      {disabled, fake.printing("plain", "en0: flags=1\n\tinet 192.168.1.20"), {}, {}, false},
      {fake.missing("socketfilterfw"), ifconfig, {}, {}, true},
      {enabled, fake.add("hang", "exec sleep 600"), {block_all}, {}, true, HANGS},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    NetworkTools tools = tools_for(Platform::mac, "192.168.1.20");
    tools.socketfilterfw = c.socketfilterfw;
    tools.ifconfig = c.ifconfig;
    tools.mac_timeout = c.timeout;
    const Diagnosis got = diagnose(tools, {"192.168.1.20"});
    std::vector<std::string> texts;
    for (const auto& check : got.checks) texts.push_back(check.text);
    EXPECT_EQ(texts, c.checks);
    EXPECT_EQ(got.vpn, c.vpn);
    EXPECT_EQ(log.contains("phone: firewall check: "), c.logged) << log.text();
  }
}

TEST(Diagnose, RouteProbeOfTheFirstAddressOffTheVpn) {
  const std::string tailscale =
      "Tailscale on this PC sends this network's addresses to another site, so a phone on this Wi-Fi gets no answer. "
      "Use the Tailscale link, or turn off \"Use Tailscale subnets\" on this PC.";
  struct Case {
    std::vector<std::string> lan;
    std::string answer;
    std::vector<std::string> checks;
    std::vector<std::string> probed;
  };
  const Case cases[] = {
      {{}, "10.5.0.2", {}, {}},
      {{"192.168.1.20", "10.0.0.4"}, "192.168.1.20", {}, {"192.168.1.1"}},
      {{"192.168.1.20"}, "", {}, {"192.168.1.1"}},
      {{"192.168.1.20"}, "100.64.0.7", {tailscale}, {"192.168.1.1"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> probed;
    NetworkTools tools = tools_for(Platform::other);
    tools.source_for = [&](const std::string& dest) {
      probed.push_back(dest);
      return c.answer;
    };
    std::vector<std::string> texts;
    for (const auto& check : diagnose(tools, c.lan).checks) texts.push_back(check.text);
    EXPECT_EQ(texts, c.checks);
    EXPECT_EQ(probed, c.probed);
  }
  // An address on a VPN is passed over: the next one is probed.
  FakeTools fake;
  std::vector<std::string> probed;
  NetworkTools tools = tools_for(Platform::mac);
  tools.socketfilterfw = fake.printing("fw", "disabled");
  tools.ifconfig = fake.printing("ifconfig", IFCONFIG);
  tools.source_for = [&](const std::string& dest) {
    probed.push_back(dest);
    return std::string("10.5.0.2");
  };
  const Diagnosis got = diagnose(tools, {"10.8.0.2", "192.168.1.20"});
  EXPECT_EQ(probed, (std::vector<std::string>{"192.168.1.1"}));
  ASSERT_EQ(got.checks.size(), 2u);
  EXPECT_EQ(got.checks[1].text.rfind("Another connection on this PC (likely a VPN)", 0), 0u);
}

TEST(FirewallFix, OnlyWindowsAsksAndTheAnswerIsLogged) {
  // The command first deletes every inbound rule for the program and then adds one that allows TCP
  // on the port for the private and domain profiles only.
  EXPECT_EQ(firewall_parameters("C:\\S\\s.exe", 8766),
            "/c netsh advfirewall firewall delete rule name=all dir=in program=\"C:\\S\\s.exe\" & netsh advfirewall "
            "firewall add rule name=\"Sprevo (phone view)\" dir=in action=allow program=\"C:\\S\\s.exe\" "
            "protocol=TCP localport=8766 profile=private,domain");
  struct Case {
    Platform platform;
    std::intptr_t result;
    bool started;
    std::string logged;
  };
  // On Windows, a result of 42 is logged as started and 5 as declined with its number. On a Mac,
  // run_elevated is never called and nothing is logged.
  const Case cases[] = {
      {Platform::mac, 42, false, ""},
      {Platform::windows, 42, true, "phone: firewall rule requested (started)"},
      {Platform::windows, 5, false, "phone: firewall rule requested (declined, 5)"},
  };
  for (const auto& c : cases) {
    support::testing::LogCapture log;
    int calls = 0;
    NetworkTools tools = tools_for(c.platform);
    tools.run_elevated = [&](const std::string& file, const std::string& params) {
      ++calls;
      EXPECT_EQ(file, "cmd.exe");
      EXPECT_EQ(params, firewall_parameters(tools.executable(), 8766));
      return c.result;
    };
    EXPECT_EQ(allow_through_firewall(tools, 8766), c.started);
    EXPECT_EQ(calls, c.platform == Platform::windows ? 1 : 0);
    if (c.logged.empty()) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
  }
}

}  // namespace
}  // namespace pairwave
