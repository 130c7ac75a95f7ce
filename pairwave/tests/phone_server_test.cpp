/*
 * Drives the phone server through real loopback connections. ok_code is checked on its own; the
 * other tests build a link from LinkFixture and start it. Requests then check page headers,
 * refusals and the connection limits. Strangers may fill every seat, yet the phone with the
 * current code must still be served. Renewing the code or turning the link off must cut every
 * connection. Event streams are read frame by frame to check the snapshot, the live events, the
 * keep-alives and how streams end.
 */
#include "pairwave/phone_server.h"

#include <gtest/gtest.h>

#include "pairwave/pages.h"
#include "pairwave/tests/link_fixture.h"
#include "support/http/testing/loopback_client.h"

namespace pairwave {
namespace {

using namespace std::chrono_literals;
using support::Json;
using support::http::get_request;
using support::http::LoopbackClient;
using support::http::Reply;
using testing::LinkFixture;

// ok_code yields what follows the code in the path, or nothing when the path does not carry this
// exact code after "/p/".
TEST(PhoneCode, OnlyTheCurrentCodeOpensTheLink) {
  const std::string code = "abcdefghijklmnopqrstuv";
  struct Case {
    std::string path;
    std::optional<std::string> rest;
  };
  // The rows show a query being stripped before the rest is taken, so "?x=1/2" leaves "". A
  // trailing slash after "events" is kept, and a code that is one character short, one character
  // long or one character different is refused.
  const Case cases[] = {
      {"/p/" + code, ""},
      {"/p/" + code + "/", ""},
      {"/p/" + code + "?x=1/2", ""},
      {"/p/" + code + "/events", "events"},
      {"/p/" + code + "/events?x", "events"},
      {"/p/" + code + "/events/", "events/"},
      {"x/p/" + code, ""},  // the first segment is not looked at
      {"/p/" + code.substr(0, 21) + "w", std::nullopt},
      {"/p/" + code + "w", std::nullopt},
      {"/p/" + code.substr(0, 21), std::nullopt},
      {"/p/", std::nullopt},
      {"/p", std::nullopt},
      {"/q/" + code, std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_code(c.path, code), c.rest) << c.path;
}

// Each test gets a fixture engine with two speaker names and a started link, and the bound port is
// read after start.
class PhoneServerTest : public ::testing::Test {
 protected:
  PhoneServerTest() {
    f_.engine.set_names({"Ana", "Ben"});
    link_ = f_.make();
    link_->start();
    port_ = static_cast<std::uint16_t>(link_->bound_port());
  }

  // Each request opens a fresh loopback connection, so no two requests share a connection.
  Reply get(const std::string& target, const std::string& headers = "") {
    LoopbackClient client(port_);
    client.send(get_request(target, headers));
    return client.reply();
  }
  std::string page() const { return "/p/" + link_->token(); }

  LinkFixture f_;
  std::unique_ptr<Pairwave> link_;
  std::uint16_t port_ = 0;
};

TEST_F(PhoneServerTest, PageAnswersWithItsHeadersInOrder) {
  // The bare page, a trailing slash and a query must all answer with the page itself.
  for (const char* suffix : {"", "/", "?from=qr"}) {
    const Reply r = get(page() + suffix);
    EXPECT_EQ(r.status, 200) << suffix;
    EXPECT_EQ(r.body, PAGE);
    std::vector<std::string> names;
    for (const auto& n : r.names) {
      if (n != "Server" && n != "Date") names.push_back(n);
    }
    // Server and Date are left out of the comparison. Content-Security-Policy appears twice, first
    // the frame-ancestors one and later the page's own policy, and the lookup below yields the
    // page's policy.
    EXPECT_EQ(names,
              (std::vector<std::string>{"X-Frame-Options", "Content-Security-Policy", "Content-Type", "Content-Length",
                                        "Cache-Control", "Referrer-Policy", "Content-Security-Policy"}));
    EXPECT_EQ(r.header("x-frame-options"), "DENY");
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r.header("content-security-policy"),
              "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'");
  }
}

TEST_F(PhoneServerTest, NoAnswerCanBeFramedByAnotherPage) {
  // The page, a wrong code (404) and the root all carry both framing headers.
  for (const std::string& target : {page(), page() + "x", std::string("/")}) {
    LoopbackClient client(port_);
    client.send(get_request(target));
    // Only the head is awaited, because a 200 page may keep the connection open.
    client.read_until(30s, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
    // The head is cut two bytes past the blank line's start, so the last header keeps its CRLF and
    // the searches ending in "\r\n" can match it too.
    const std::string head = client.received().substr(0, client.received().find("\r\n\r\n") + 2);
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"), std::string::npos) << head;
  }
}

// One address holding every connection it may have leaves the page open to the next phone; its
// own next connection is told why it was turned away.
TEST(PhoneServerLimits, OneAddressCannotHoldTheServerShut) {
  LinkFixture f;
  LinkOptions options = f.options();
  options.connections_per_address = 4;
  auto link = f.make(std::move(options));
  link->start();
  const auto port = static_cast<std::uint16_t>(link->bound_port());
  const std::string page = "/p/" + link->token();
  std::vector<std::unique_ptr<LoopbackClient>> held;
  // Each of these requests is answered, and the connection stays open, filling the four seats for
  // 127.0.0.1.
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<LoopbackClient>(port, "127.0.0.1"));
    held.back()->send(get_request(page));
    ASSERT_EQ(held.back()->reply().status, 200);  // kept alive: the connection stays held
  }
  LoopbackClient refused(port, "127.0.0.1");
  refused.send(get_request(page));
  const Reply turned_away = refused.reply();
  // The fifth connection from the same address gets 503 with the NO_SEAT page, uncached, and the
  // server closes it.
  EXPECT_EQ(turned_away.status, 503);
  EXPECT_EQ(turned_away.body, NO_SEAT);  // says what happened and what to do, as the other pages do
  EXPECT_EQ(turned_away.header("cache-control"), "no-store");
  EXPECT_TRUE(refused.closed_by_server());
  // A different address still has its own seats and gets the page.
  LoopbackClient other_phone(port, "127.0.0.2");
  other_phone.send(get_request(page));
  const Reply r = other_phone.reply();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, PAGE);
}

// Devices without the code hold every connection the server has, from eight addresses (16
// each, the most one address may have): a phone with the code at a ninth address is answered
// every time, its event stream included.
TEST(PhoneServerLimits, ManyAddressesCannotHoldTheServerShut) {
  LinkFixture f;
  LinkOptions options = f.options();
  // With a 60-second header time, idle strangers are not timed out while the test runs.
  options.untrusted_header_time = 60s;  // only room made by cutting a stranger can serve the phone
  auto link = f.make(std::move(options));
  link->start();
  const auto port = static_cast<std::uint16_t>(link->bound_port());
  const std::string page = "/p/" + link->token();
  std::vector<std::unique_ptr<LoopbackClient>> held;
  // Eight addresses with 16 connections each make 128 open connections, each first answered 404
  // for a wrong code.
  for (int address = 2; address <= 9; ++address) {
    for (int i = 0; i < 16; ++i) {
      held.push_back(std::make_unique<LoopbackClient>(port, "127.0.0." + std::to_string(address)));
      held.back()->send(get_request("/p/not-the-code-at-all-x"));  // answered, and kept alive
      ASSERT_EQ(held.back()->reply().status, 404);
    }
  }
  // Thirty requests in a row from a ninth address must each get the full page, so each one must
  // find or free a seat.
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    LoopbackClient phone(port, "127.0.0.10");
    phone.send(get_request(page));
    const Reply r = phone.reply();
    answered += r.status == 200 && r.body == PAGE ? 1 : 0;
  }
  EXPECT_EQ(answered, 30);
  // The event stream must open and send at least one frame while the strangers still hold their
  // connections.
  LoopbackClient stream(port, "127.0.0.10");
  stream.send(get_request(page + "/events"));
  stream.read_until(30s, [](const std::string& r) { return r.find("data: ") != std::string::npos; });
  EXPECT_NE(stream.received().find("data: "), std::string::npos);
}

// Former phones hold every connection the server has under an old code, from eight addresses
// (16 each): a new code, or the view turned off and on, cuts them, and a phone with the current
// code is answered every time.
TEST(PhoneServerLimits, TrustEndsWithTheCodeThatGaveIt) {
  // Two ways to end the old trust: renewing the code, or setting on to false and then back to
  // true.
  const Json changes[] = {Json::array({Json{{"renew", true}}}), Json::array({Json{{"on", false}}, Json{{"on", true}}})};
  for (const Json& change : changes) {
    SCOPED_TRACE(support::dump_json(change));
    LinkFixture f;
    LinkOptions options = f.options();
    options.untrusted_header_time = 60s;  // only cutting makes room
    auto link = f.make(std::move(options));
    link->start();
    auto port = static_cast<std::uint16_t>(link->bound_port());
    std::vector<std::unique_ptr<LoopbackClient>> held;
    for (int address = 2; address <= 9; ++address) {
      for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<LoopbackClient>(port, "127.0.0." + std::to_string(address)));
        // These requests use the code in force before the change, so each connection is trusted
        // and answered 200.
        held.back()->send(get_request("/p/" + link->token()));  // trusted, and kept alive
        ASSERT_EQ(held.back()->reply().status, 200);
      }
    }
    // The steps go through the same set call the PC page uses.
    for (const Json& step : change) link->set(step);
    port = static_cast<std::uint16_t>(link->bound_port());  // a server turned on again may have a new one
    int cut = 0;
    // All 128 earlier connections must have been closed by the server.
    for (auto& former : held) cut += former->closed_by_server() ? 1 : 0;
    EXPECT_EQ(cut, 128);
    const std::string page = "/p/" + link->token();
    int answered = 0;
    // Fifteen requests with the new code must all be served.
    for (int i = 0; i < 15; ++i) {
      LoopbackClient phone(port, "127.0.0.10");
      phone.send(get_request(page));
      answered += phone.reply().status == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 15);
    LoopbackClient stream(port, "127.0.0.10");
    stream.send(get_request(page + "/events"));
    stream.read_until(30s, [](const std::string& r) { return r.find("data: ") != std::string::npos; });
    EXPECT_NE(stream.received().find("data: "), std::string::npos);
  }
}

// A stranger at the phone's own address (the same router, or the phone page opened on this
// computer) keeps 16 connections open, idle or sending its request slowly, and opens a new one
// for each that ends: they hold no seat, and the phone is answered every time.
TEST(PhoneServerLimits, AStrangerAtThePhonesAddressCannotHoldItOut) {
  LinkFixture f;
  LinkOptions options = f.options();
  options.untrusted_header_time = 60s;  // only cutting makes room
  auto link = f.make(std::move(options));
  link->start();
  const auto port = static_cast<std::uint16_t>(link->bound_port());
  const std::string page = "/p/" + link->token();
  int opened = 0;
  auto stranger = [&] {
    auto c = std::make_unique<LoopbackClient>(port, "127.0.0.2");
    // Odd-numbered strangers send half a request head; even-numbered ones send nothing at all.
    if (++opened % 2) c->send("GET /p/ HTTP/1.1\r\nHo");  // slow: the rest of the head never comes
    return c;
  };
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (int i = 0; i < 16; ++i) held.push_back(stranger());
  int answered = 0;
  // In each round the phone is served and closes its connection. Then every stranger the server
  // closed, checked with a 5 ms wait, is replaced, so 16 stay open going into the next round.
  for (int round = 0; round < 18; ++round) {
    LoopbackClient phone(port, "127.0.0.2");
    phone.send(get_request(page));
    answered += phone.reply().status == 200 ? 1 : 0;
    phone.close();
    for (auto& c : held)
      if (c->closed_by_server(5ms)) c = stranger();
  }
  EXPECT_EQ(answered, 18);
  LoopbackClient stream(port, "127.0.0.2");
  stream.send(get_request(page + "/events"));
  stream.read_until(30s, [](const std::string& r) { return r.find("data: ") != std::string::npos; });
  EXPECT_NE(stream.received().find("data: "), std::string::npos);
}

// The code is renewed first, so old holds the code that has just gone out of use.
TEST_F(PhoneServerTest, WrongAndOldCodesAreRefused) {
  const std::string old = page();
  link_->set({{"renew", true}});
  const std::string code = link_->token();
  struct Case {
    std::string target;
    int status;
    bool gone;  // the outdated-link page, and the time noted
  };
  // gone marks the rows that must get the GONE page with no-store and move stale_time. The other
  // rows get a plain 404 and leave it alone. The rows set "/p/" apart from "/p", and
  // old+"/events?x" apart from old+"/events".
  const Case cases[] = {
      {old, 404, true},
      {old + "/events?x", 404, true},
      {"/p/", 404, true},
      {"/p/" + code.substr(0, 21) + "x", 404, true},
      {"/p/" + code + "x", 404, true},
      {old + "/events", 404, false},
      {page() + "/events/", 404, false},
      {page() + "/other", 404, false},
      {"/p", 404, false},
      {"/", 404, false},
      {"/index.html", 404, false},
  };
  double stale = 0.0;
  for (const auto& c : cases) {
    // The clock moves one second before each request, so every GONE answer records a different
    // time; stale follows the latest of them.
    f_.clock->set(f_.clock->now() + 1.0);
    const Reply r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body == GONE, c.gone) << c.target;
    if (c.gone) {
      EXPECT_EQ(r.header("cache-control"), "no-store");
      stale = f_.clock->now();
    }
    EXPECT_EQ(link_->stale_time(), stale) << c.target;
  }
}

TEST_F(PhoneServerTest, ForeignHostAndOtherMethodsAreRefused) {
  LoopbackClient foreign(port_);
  // A Host naming another site is refused with 403, and so is a request carrying a foreign Origin
  // header.
  foreign.send("GET " + page() + " HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port_) + "\r\n\r\n");
  EXPECT_EQ(foreign.reply().status, 403);
  EXPECT_EQ(get(page(), "Origin: http://attacker.example\r\n").status, 403);
  LoopbackClient lan(port_);
  lan.send("GET " + page() + " HTTP/1.1\r\nHost: 192.168.1.20:" + std::to_string(port_) + "\r\n\r\n");
  // A private network address in Host is accepted here.
  EXPECT_EQ(lan.reply().status, 200);  // a phone uses this computer's network address
  // A new network address is accepted once the PC page has shown its code.
  const std::string moved = "GET " + page() + " HTTP/1.1\r\nHost: 10.1.2.3:" + std::to_string(port_) + "\r\n\r\n";
  // A new address added to the fixture's host list is refused until link_->state() runs, and is
  // accepted after it.
  f_.set_host_addresses({"10.1.2.3"});
  LoopbackClient before(port_);
  before.send(moved);
  EXPECT_EQ(before.reply().status, 403);
  link_->state();
  LoopbackClient after(port_);
  after.send(moved);
  EXPECT_EQ(after.reply().status, 200);
  LoopbackClient head(port_);
  head.send("HEAD " + page() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Any method other than GET, HEAD included, gets 501.
  EXPECT_EQ(head.reply().status, 501);
}

// Reads "data: " frames from an open stream.
std::vector<Json> frames(const std::string& received) {
  // Each "data: " frame is parsed from after its six-byte prefix up to the blank line. A last
  // frame with no blank line yet stops the scan, so a partly received stream never reaches the
  // parser.
  std::vector<Json> out;
  for (std::size_t at = received.find("data: "); at != std::string::npos; at = received.find("data: ", at + 1)) {
    const auto end = received.find("\n\n", at);
    if (end == std::string::npos) break;
    out.push_back(Json::parse(received.substr(at + 6, end - at - 6)));
  }
  return out;
}

// The engine holds one line and an active call before the stream opens, so both appear in the
// snapshot.
TEST_F(PhoneServerTest, StreamSendsTheSnapshotThenLiveEvents) {
  Json line = testing::line_row(7, "Hola <b>", 65);
  line["translation"] = "Hello \u00e9";
  f_.engine.add_line(line);
  f_.engine.set_call({{"type", "call"}, {"active", true}, {"name", "c1"}, {"started", 1}});
  LoopbackClient client(port_);
  client.send(get_request(page() + "/events"));
  // A snapshot is four frames here: names, status, call and the one line.
  client.read_until(30s, [](const std::string& got) { return frames(got).size() >= 4; });
  const std::string head = client.received().substr(0, client.received().find("\r\n\r\n"));
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos);
  EXPECT_NE(head.find("Connection: close"), std::string::npos);
  EXPECT_NE(client.received().find(R"("translation": "Hello \u00e9")"), std::string::npos);  // ASCII only
  std::vector<Json> got = frames(client.received());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["type"], "names");
  EXPECT_EQ(got[1]["type"], "status");
  EXPECT_EQ(got[2]["type"], "call");
  EXPECT_EQ(got[3]["seq"], 7);
  // line_row's 65 seconds show as 00:01:05.
  EXPECT_EQ(got[3]["t"], "00:01:05");
  // The stream is counted as a phone client only once the server has registered it.
  ASSERT_TRUE(f_.engine.wait_for_clients(1, 30s));
  EXPECT_EQ(f_.engine.phone_clients(), 1);

  // Of these six events only pending, the names change and status reach the phone. Level, note and
  // settings are not forwarded, which is why the count below is 7.
  f_.engine.send({{"type", "level"}, {"mic", 0}, {"v", 0.3}});
  f_.engine.send({{"type", "note"}, {"text", "hi"}});
  f_.engine.send({{"type", "pending"}, {"seq", 8}, {"t", "00:01:09"}});
  f_.engine.set_names({"Ana", "Carla"});
  f_.engine.send({{"type", "settings"}, {"mics", Json::array()}});
  f_.engine.send({{"type", "status"}, {"phase", "ready"}, {"paused", false}, {"problem", ""}, {"mic", "unplugged"}});
  client.read_until(30s, [](const std::string& r) { return frames(r).size() >= 7; });
  got = frames(client.received());
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(support::dump_json(got[4]), R"({"type": "pending", "seq": 8, "t": "00:01:09"})");
  EXPECT_EQ(support::dump_json(got[5]), R"({"type": "names", "names": ["Ana", "Carla"], "screen": "en"})");
  // The status frame loses its mic field, and problem becomes a boolean.
  EXPECT_EQ(support::dump_json(got[6]), R"({"type": "status", "phase": "ready", "paused": false, "problem": true})");

  // Silence brings keep-alive comments and nothing else.
  client.received().clear();
  // The buffer is cleared so that a keep-alive comment must be the very first thing received, with
  // no data frame before it.
  client.read_until(30s, [](const std::string& r) { return r.find(": keepalive\n\n") != std::string::npos; });
  EXPECT_EQ(client.received().substr(0, 14), ": keepalive\n\n");
  EXPECT_TRUE(frames(client.received()).empty());
}

TEST_F(PhoneServerTest, RenewedCodeEndsTheOldStreams) {
  LoopbackClient a(port_), b(port_);
  a.send(get_request(page() + "/events"));
  b.send(get_request(page() + "/events"));
  ASSERT_TRUE(f_.engine.wait_for_clients(2, 30s));
  const std::string old = page();
  // Renewing ends both streams and brings the client count to zero. The old page then answers
  // GONE, and the new one answers 200.
  link_->set({{"renew", true}});
  EXPECT_TRUE(a.closed_by_server(30s));
  EXPECT_TRUE(b.closed_by_server(30s));
  EXPECT_TRUE(f_.engine.wait_for_clients(0, 30s));
  EXPECT_EQ(get(old).body, GONE);
  EXPECT_EQ(get(page()).status, 200);
}

TEST_F(PhoneServerTest, TurningTheLinkOffEndsTheStreams) {
  LoopbackClient client(port_);
  client.send(get_request(page() + "/events"));
  ASSERT_TRUE(f_.engine.wait_for_clients(1, 30s));
  // Setting on to false alone is enough to close an open stream.
  link_->set({{"on", false}});
  EXPECT_TRUE(client.closed_by_server(30s));
  EXPECT_TRUE(f_.engine.wait_for_clients(0, 30s));
}

TEST_F(PhoneServerTest, StreamsEndWhenTheProgramStops) {
  LoopbackClient client(port_);
  client.send(get_request(page() + "/events"));
  ASSERT_TRUE(f_.engine.wait_for_clients(1, 30s));
  // The fixture engine's stopping flag makes the server close the stream.
  f_.engine.set_stopping(true);
  EXPECT_TRUE(client.closed_by_server(30s));
}

// The program's last event (the call ended) reaches every phone before the server closes.
TEST_F(PhoneServerTest, ClosingTheServerDeliversTheLastEventsFirst) {
  // Three runs, each with a new link on the same engine, repeat the race between the final events
  // and closing.
  for (int run = 0; run < 3; ++run) {
    auto link = f_.make();
    link->start();
    const auto port = static_cast<std::uint16_t>(link->bound_port());
    std::vector<std::unique_ptr<LoopbackClient>> phones;
    for (int i = 0; i < 3; ++i) {
      phones.push_back(std::make_unique<LoopbackClient>(port));
      phones.back()->send(get_request("/p/" + link->token() + "/events"));
    }
    ASSERT_TRUE(f_.engine.wait_for_clients(3, 30s));
    // Twenty pending events are queued ahead of the call-ended event, so the call-ended event sits
    // at the back of each phone's queue.
    for (int seq = 1; seq <= 20; ++seq) f_.engine.send({{"type", "pending"}, {"seq", seq}, {"t", "00:00:01"}});
    f_.engine.send({{"type", "call"}, {"active", false}, {"name", "last-call"}, {"started", 0}});
    // close_server is called right after the last send. Each phone must still find the call-ended
    // frame before its connection closes, and the engine must end with no clients.
    link->close_server();
    for (auto& phone : phones) {
      EXPECT_TRUE(phone->closed_by_server(30s));
      EXPECT_NE(phone->received().find(R"("type": "call", "active": false, "name": "last-call")"), std::string::npos)
          << phone->received();
    }
    ASSERT_TRUE(f_.engine.wait_for_clients(0, 30s));
  }
}

}  // namespace
}  // namespace pairwave
