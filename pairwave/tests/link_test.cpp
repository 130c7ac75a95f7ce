/*
 * Tests Pairwave, the phone link, through LinkFixture. Construction reads "phone.json" and the
 * environment, start and stop bind and release a loopback port, and set applies control requests
 * and saves the file. Checks run in the background; the tests wait for them with eventually and
 * steer throttling with the settable clock, which starts at 5000 s. state() combines the serving
 * status, the port, URLs with QR SVGs, the latest checks and the stale flag.
 */
#include "pairwave/link.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "pairwave/pairing_code.h"
#include "pairwave/tests/link_fixture.h"
#include "support/files.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"

namespace pairwave {
namespace {

using support::Json;
using support::testing::eventually;
using testing::LinkFixture;

// How long a background check may take to settle on a busy machine.
constexpr std::chrono::seconds SETTLE{10};

TEST(PhoneLink, StartsFromTheSavedFile) {
  const std::string code25 = "abcdefghijklmnopqrstuvwxy";
  struct Case {
    std::optional<std::string> file;
    bool on;
    std::optional<std::string> token;
  };
  // Only the file with on true and a string token keeps its code, here 25 characters long. A
  // missing file, on false, a numeric token and text that isn't JSON all start off, with a fresh
  // 22-character code.
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {R"({"on": true, "token": ")" + code25 + R"("})", true, code25},
      {R"({"on": false, "token": "abcdefghijklmnopqrs"})", false, std::nullopt},
      {R"({"on": false, "token": 42})", false, std::nullopt},
      {"not json", false, std::nullopt},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    if (c.file) support::write_file_atomic(f.dir / "phone.json", *c.file);
    auto link = f.make();
    EXPECT_EQ(link->serving(), c.on);
    if (c.token) {
      EXPECT_EQ(link->token(), *c.token);
    } else {
      EXPECT_EQ(link->token().size(), 22u);
      EXPECT_NE(f.make()->token(), link->token());  // a new code on every start until one is saved
    }
    EXPECT_EQ(support::read_file(f.dir / "phone.json"), c.file);  // construction writes nothing
  }
}

TEST(PhoneLink, PortAndHostFromTheEnvironment) {
  LinkFixture f;
  f.env.erase("RIRAZOZADEZ_PHONE_HOST");
  f.env["RIRAZOZADEZ_PHONE_PORT"] = "9000";
  auto link = f.make();
  EXPECT_EQ(link->port(), 9000);
  EXPECT_EQ(link->host(), "0.0.0.0");
  f.env.erase("RIRAZOZADEZ_PHONE_PORT");
  EXPECT_EQ(f.make()->port(), 8766);
  LinkOptions beyond = f.options();
  beyond.port = 65536;  // a port after the last one would wrap to any port
  EXPECT_THROW(f.make(beyond), std::invalid_argument);
  for (const char* bad : {"abc", "80x", "", "70000", "-1"}) {
    f.env["RIRAZOZADEZ_PHONE_PORT"] = bad;
    EXPECT_THROW(f.make(), std::invalid_argument) << bad;
  }
}

TEST(PhoneLink, PortHeldByAnotherProgram) {
  // Holds a loopback port with a raw socket so the link's bind fails. The saved on true is then
  // not honoured, problem() carries the system's message, and a warning is logged. A later on
  // request reports the problem and saves on false.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size);
  const int port = ntohs(a.sin_port);

  support::testing::LogCapture log;
  LinkFixture f;
  f.env["RIRAZOZADEZ_PHONE_PORT"] = std::to_string(port);
  support::write_file_atomic(f.dir / "phone.json", R"({"on": true})");
  auto link = f.make();
  EXPECT_FALSE(link->serving());
  EXPECT_EQ(link->problem(),
            "Port " + std::to_string(port) + " is in use by another program (Address already in use).");
  EXPECT_TRUE(log.contains("WARNING phone: can't listen on 127.0.0.1:" + std::to_string(port))) << log.text();
  const Json state = link->set({{"on", true}});
  EXPECT_FALSE(state["on"].get<bool>());
  EXPECT_EQ(state["problem"], link->problem());
  EXPECT_EQ(support::read_file(f.dir / "phone.json").value_or("").rfind(R"({"on": false, )", 0), 0u);
  ::close(holder);
}

TEST(PhoneLink, StartAndStopOnlyOnce) {
  support::testing::LogCapture log;
  LinkFixture f;
  auto link = f.make();
  // A stop before any start logs nothing. A second start binds nothing new, so "phone view on"
  // with the bound port appears exactly once.
  link->stop();
  EXPECT_FALSE(log.contains("phone view off"));
  link->start();
  link->start();
  EXPECT_TRUE(link->serving());
  const std::string text = log.text();
  const std::string on = "phone view on 127.0.0.1:" + std::to_string(link->bound_port()) + "\n";
  EXPECT_EQ(text.find(on), text.rfind("phone view on")) << text;
  link->stop();
  EXPECT_FALSE(link->serving());
  EXPECT_TRUE(log.contains("phone view off"));
}

TEST(PhoneLink, ChecksAreThrottledAndNeverOverlap) {
  LinkFixture f;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  LinkOptions options = f.options();
  // The probe waits on the gate, so the first check keeps running, and a forced check during it
  // starts no second probe.
  options.tools.source_for = [&f, gate](const std::string&) {
    ++f.probes;
    gate.wait();
    return std::string();
  };
  auto link = f.make(options);
  link->check();
  link->check(true);
  ASSERT_TRUE(eventually([&] { return f.probes == 1; }, SETTLE));
  EXPECT_TRUE(link->checking());
  release.set_value();
  ASSERT_TRUE(eventually([&] { return !link->checking(); }, SETTLE));
  link->check();  // the last one ended less than 20 s ago
  // The last check ended near 5000, so at 5019 a plain check does nothing while a forced one runs.
  // At 5040 it has been 21 s, and a plain check runs again.
  f.clock->set(5019.0);
  link->check();
  EXPECT_FALSE(link->checking());
  link->check(true);
  ASSERT_TRUE(eventually([&] { return f.probes == 2 && !link->checking(); }, SETTLE));
  f.clock->set(5040.0);
  link->check();
  ASSERT_TRUE(eventually([&] { return f.probes == 3 && !link->checking(); }, SETTLE));
}

TEST(PhoneLink, FailedCheckKeepsTheOldFindings) {
  support::testing::LogCapture log;
  LinkFixture f;
  LinkOptions options = f.options();
  options.tools.source_for = [](const std::string&) { return std::string("10.5.0.2"); };
  std::atomic<bool> fail{false};
  options.sources.host_names = [&fail]() -> std::vector<std::string> {
    if (fail) throw std::runtime_error("resolver broke");
    return {"192.168.1.20"};
  };
  auto link = f.make(options);
  link->start();
  // On a serving link, state() starts the first check.
  link->state();  // the first check
  ASSERT_TRUE(eventually([&] { return !link->checking(); }, SETTLE));
  Json state = link->state();
  EXPECT_FALSE(state["checking"].get<bool>());
  ASSERT_EQ(state["checks"].size(), 1u);
  fail = true;
  // The clock moves to 6000 so the 20 s throttle doesn't skip this check. The resolver's exception
  // is logged, and the single earlier finding stays instead of being cleared.
  f.clock->set(6000.0);
  link->check();
  ASSERT_TRUE(
      eventually([&] { return log.contains("phone: check failed: resolver broke") && !link->checking(); }, SETTLE));
  fail = false;
  EXPECT_EQ(link->state()["checks"].size(), 1u);
}

TEST(PhoneLink, StateWhileOffAndOn) {
  LinkFixture f;
  auto link = f.make();
  auto phone = f.engine.subscribe_phone();
  // While off, the state has port 0 and no URLs, and asking for it starts no check. After start it
  // reports the bound port, one lan URL per host address with the token in its path, and a check
  // in progress.
  Json off = link->state();
  EXPECT_EQ(support::dump_json(off), R"({"on": false, "port": 0, "problem": "", "urls": [], "pages": 1, )"
                                     R"("checks": [], "checking": false, "stale": false})");
  EXPECT_EQ(f.probes, 0);  // no check while off
  link->start();
  Json on = link->state();
  EXPECT_TRUE(on["checking"].get<bool>());
  ASSERT_EQ(on["urls"].size(), 1u);
  const Json& entry = on["urls"][0];
  EXPECT_EQ(entry["ip"], "192.168.1.20");
  EXPECT_EQ(entry["kind"], "lan");
  // Asked for any free port, the link tells the one the system gave.
  EXPECT_EQ(on["port"], link->bound_port());
  EXPECT_EQ(entry["url"], "http://192.168.1.20:" + std::to_string(link->bound_port()) + "/p/" + link->token());
  EXPECT_EQ(entry["svg"].get<std::string>().rfind("<svg xmlns=", 0), 0u);
  ASSERT_TRUE(eventually([&] { return !link->checking(); }, SETTLE));
  EXPECT_FALSE(link->state()["checking"].get<bool>());
  link->stop();
  link->start();
  EXPECT_FALSE(link->state()["checking"].get<bool>());  // a check has ended since the start
  f.engine.unsubscribe_phone(phone);
}

TEST(PhoneLink, StaleWhileNoPhoneIsConnected) {
  LinkFixture f;
  auto link = f.make();
  link->start();
  // mark_stale at 7000 keeps stale true through 7119 while no phone is connected. A connected
  // phone clears it, and it stays clear after that phone leaves, at 7120.5.
  f.clock->set(7000.0);
  link->mark_stale();
  EXPECT_TRUE(link->state()["stale"].get<bool>());
  f.clock->set(7119.0);
  EXPECT_TRUE(link->state()["stale"].get<bool>());
  auto phone = f.engine.subscribe_phone();
  EXPECT_FALSE(link->state()["stale"].get<bool>());
  f.engine.unsubscribe_phone(phone);
  f.clock->set(7120.5);
  EXPECT_FALSE(link->state()["stale"].get<bool>());
}

TEST(PhoneLink, ControlRequests) {
  struct Case {
    const char* what;
    bool on_before;
    Json req;
    bool on_after;
    bool saved;
    bool phones_ended;
    bool new_code;
  };
  // A firewall fix with on false changes and saves nothing, while any other request saves the
  // file. Turning off, or renewing while on, ends connected phones. Renew gives a new code either
  // way, and the URL carries it. "on" is read as true or false: 0 and null mean off, a string
  // means on.
  const Case cases[] = {
      {"fix with on false", true, {{"fix", "firewall"}, {"on", false}}, true, false, false, false},
      {"fix of another kind", true, {{"fix", "other"}, {"on", false}}, false, true, true, false},
      {"empty request", false, Json::object(), false, true, false, false},
      {"renew while on", true, {{"renew", true}}, true, true, true, true},
      {"renew while off", false, {{"renew", 1}}, false, true, false, true},
      {"off while off", false, {{"on", false}}, false, true, true, false},
      {"on while on", true, {{"on", true}}, true, true, false, false},
      {"on as zero", true, {{"on", 0}}, false, true, true, false},
      {"on as null", true, {{"on", nullptr}}, false, true, true, false},
      {"on as text", false, {{"on", "x"}}, true, true, false, false},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    auto link = f.make();
    if (c.on_before) link->start();
    auto phone = f.engine.subscribe_phone();
    const std::string code = link->token();
    const Json state = link->set(c.req);
    EXPECT_EQ(state["on"].get<bool>(), c.on_after) << c.what;
    EXPECT_EQ(link->serving(), c.on_after) << c.what;
    EXPECT_EQ(phone->dead(), c.phones_ended) << c.what;
    EXPECT_EQ(link->token() != code, c.new_code) << c.what;
    const auto file = support::read_file(f.dir / "phone.json");
    EXPECT_EQ(file.has_value(), c.saved) << c.what;
    if (file) {
      const LinkFile saved = parse_link_file(*file);
      EXPECT_EQ(saved.on, c.on_after) << c.what;
      EXPECT_EQ(saved.token, link->token()) << c.what;
    }
    if (c.new_code && c.on_after) {
      EXPECT_NE(state["urls"][0]["url"].get<std::string>().find(link->token()), std::string::npos);
    }
    f.engine.unsubscribe_phone(phone);
  }
}

TEST(PhoneLink, StartedFirewallFixIsFollowedByAForcedCheck) {
  support::testing::LogCapture log;
  LinkFixture f;
  LinkOptions options = f.options();
  // powershell points at a path that doesn't exist, so the Windows check fails but the probe still
  // runs. The first elevated call returns 42 (started) and a forced check follows, which shows as
  // one probe. The second returns 5 (declined) and starts none. Neither request writes phone.json.
  options.tools.platform = platforms::Platform::windows;
  options.tools.powershell = (f.dir / "no-powershell").string();
  std::atomic<int> asked{0};
  options.tools.run_elevated = [&asked](const std::string&, const std::string&) -> std::intptr_t {
    return ++asked == 1 ? 42 : 5;
  };
  auto link = f.make(options);
  link->set({{"fix", "firewall"}});
  ASSERT_TRUE(eventually([&] { return f.probes == 1 && !link->checking(); }, SETTLE));
  EXPECT_TRUE(log.contains("phone: firewall rule requested (started)"));
  link->set({{"fix", "firewall"}});  // declined: the answer comes after the decision, and no check follows
  EXPECT_FALSE(link->checking());
  EXPECT_EQ(f.probes, 1);
  EXPECT_TRUE(log.contains("phone: firewall rule requested (declined, 5)"));
  EXPECT_FALSE(support::read_file(f.dir / "phone.json").has_value());
}

TEST(PhoneLink, VpnAddressesGetNoLink) {
  LinkFixture f;
  LinkOptions options = f.options();
  options.tools.platform = platforms::Platform::mac;
  const auto ifconfig = f.dir / "ifconfig";
  support::write_file_atomic(ifconfig, "#!/bin/sh\nprintf 'utun4: flags=1\\n\\tinet 10.8.0.2 --> 10.8.0.1\\n'\n");
  std::filesystem::permissions(ifconfig, std::filesystem::perms::owner_all);
  options.tools.socketfilterfw = "/bin/true";
  options.tools.ifconfig = ifconfig.string();
  f.host_addresses = {"192.168.1.20", "10.8.0.2"};
  auto link = f.make(options);
  link->start();
  EXPECT_EQ(link->state()["urls"].size(), 2u);  // nothing filtered before the first check
  ASSERT_TRUE(eventually([&] { return !link->checking(); }, SETTLE));
  const Json state = link->state();
  ASSERT_EQ(state["urls"].size(), 1u);
  EXPECT_EQ(state["urls"][0]["ip"], "192.168.1.20");
  EXPECT_EQ(state["checks"][0]["text"].get<std::string>().rfind("A VPN is on on this Mac.", 0), 0u);
}

}  // namespace
}  // namespace pairwave
