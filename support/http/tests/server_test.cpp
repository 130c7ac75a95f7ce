#include "support/http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <fstream>

#include "support/http/router.h"
#include "support/http/testing/loopback_client.h"
#include "support/testing/eventually.h"
#include "support/testing/log_capture.h"
#include "support/testing/temp_dir.h"

namespace support::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::testing::eventually;

// A queue of events for the stream route, filled by the test.
class Events {
 public:
  void push(Json event) {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(event));
    ready_.notify_all();
  }
  std::optional<Json> next(std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (!ready_.wait_for(guard, wait, [&] { return !queue_.empty(); })) return std::nullopt;
    Json event = std::move(queue_.front());
    queue_.pop_front();
    return event;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Json> queue_;
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    std::ofstream(dir_.path() / "call.wav", std::ios::binary) << recording_;
    router_.add("GET", Router::Match::exact, "/ping", [](Exchange& ex) {
      ex.json(200, {{"app", "talvero"}, {"n", 1}});
    });
    router_.add("POST", Router::Match::exact, "/count", [this](Exchange& ex) {
      ++handled_;
      ex.json(200, {{"body", ex.request().body}});
    });
    router_.add("GET", Router::Match::exact, "/call.wav",
                [this](Exchange& ex) { ex.file(dir_.path() / "call.wav", "audio/wav"); });
    // The request that proves its sender's right: the key.
    router_.add("GET", Router::Match::exact, "/key", [](Exchange& ex) {
      if (ex.request().header("X-Key") != "right") return ex.error(403);
      ex.trust_connection();
      ex.json(200, {{"key", true}});
    });
    router_.add("GET", Router::Match::exact, "/throw", [](Exchange&) { throw std::runtime_error("route failed"); });
    router_.add("GET", Router::Match::prefix, "/events", [this](Exchange& ex) {
      EventStream stream = ex.event_stream();
      stream.send({{"type", "status"}, {"text", "caf\u00e9"}});
      relay(
          stream, 50ms, [this](auto wait) { return events_.next(wait); }, [] { return true; });
      ++streams_ended_;
    });
  }

  Server& start(ServerOptions options = {}) {
    options.limits.header_bytes = 4096;
    options.limits.body_bytes = 1024;
    server_ = std::make_unique<Server>(std::move(options), router_);
    server_->start();
    return *server_;
  }

  std::string recording_ = [] {
    std::string bytes(4000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
  }();
  testing::TempDir dir_;
  Router router_;
  Events events_;
  std::atomic<int> handled_{0};
  std::atomic<int> streams_ended_{0};
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, JsonAnswersKeepTheConnectionOpen) {
  LoopbackClient peer(start().port());
  for (int round = 0; round < 2; ++round) {
    peer.send(get_request("/ping"));
    const Reply reply = peer.reply();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.names,
              (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length", "Cache-Control"}));
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    EXPECT_EQ(reply.body, R"({"app": "talvero", "n": 1})");
  }
  peer.send("POST /count HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(peer.reply().body, R"({"body": "hello"})");
}

TEST_F(ServerTest, TellsAWaitingPeerToSendItsBody) {
  LoopbackClient peer(start().port());
  peer.send("POST /count HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n");
  peer.read_until(30s, [](const std::string& r) { return r.find("\r\n\r\n") != std::string::npos; });
  EXPECT_EQ(peer.received(), "HTTP/1.1 100 Continue\r\n\r\n");
  peer.received().clear();
  peer.send("ok");
  EXPECT_EQ(peer.reply().body, R"({"body": "ok"})");
}

TEST_F(ServerTest, APortInUseFailsAtConstruction) {
  Server& first = start();
  ServerOptions options;
  options.port = first.port();
  try {
    Server second(options, router_);
    ADD_FAILURE() << "bound a port in use";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::address_in_use);
  }
}

TEST_F(ServerTest, RefusesRequestsItCannotTakeBeforeAnyHandlerRuns) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::string post = "POST /count HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {"header too large", post + "X-Filler: " + std::string(8000, 'a') + "\r\n\r\n", 431},
      {"body too large", post + "Content-Length: 2000000\r\n\r\n" + std::string(500, 'b'), 413},
      {"chunked body too large", post + "Transfer-Encoding: chunked\r\n\r\n800\r\n" + std::string(2048, 'c'), 413},
      {"header line without colon", post + "Broken header\r\n\r\n", 400},
      {"garbled request line", "\x01\x02 nonsense\r\n\r\n", 400},
      {"bad length", post + "Content-Length: ten\r\n\r\n", 400},
      {"unknown method", "BREW /count HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
      {"method of no route", "HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 501},
      {"target of no route", get_request("/nowhere"), 404},
  };
  Server& server = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackClient peer(server.port());
    peer.send(c.request);
    const Reply reply = peer.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(peer.closed_by_server());
  }
  EXPECT_EQ(handled_, 0);
}

TEST_F(ServerTest, RefusesForeignHostOrOrigin) {
  ServerOptions options;
  options.host_rule = loopback_rule();
  Server& server = start(options);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"Host: evil.example:" + port + "\r\n", 403},
      {"Host: LOCALHOST:" + port + "\r\n", 403},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: http://evil.example\r\n", 403},
      {"Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", 403},
      {"Host: [::1]:" + port + "\r\n", 403},
      {"", 403},  // no Host at all
      {"Host: localhost:" + port + "\r\nOrigin: http://LOCALHOST:" + port + "\r\n", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers);
    const int before = handled_;
    LoopbackClient peer(server.port());
    peer.send("POST /count HTTP/1.1\r\n" + c.headers + "Content-Length: 1\r\n\r\nx");
    EXPECT_EQ(peer.reply().status, c.status);
    EXPECT_EQ(handled_ - before, c.status == 200 ? 1 : 0);
  }
}

TEST_F(ServerTest, ServesOneByteRangeOfAFile) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    size_t first, length;
  };
  const Case cases[] = {
      {"", 200, "", 0, 4000},
      {"Range: bytes=0-999\r\n", 206, "bytes 0-999/4000", 0, 1000},
      {"Range: bytes=3000-8000\r\n", 206, "bytes 3000-3999/4000", 3000, 1000},
      {"Range: bytes=-100\r\n", 206, "bytes 3900-3999/4000", 3900, 100},
      {"Range: bytes=0-1,5-9\r\n", 200, "", 0, 4000},
      {"Range: bytes=5000-\r\n", 416, "bytes */4000", 0, 0},
  };
  LoopbackClient peer(start().port());  // one connection for all: each answer keeps it usable
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    peer.send(get_request("/call.wav", c.range));
    const Reply reply = peer.reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-range"), c.content_range);
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.length));
    EXPECT_EQ(reply.body, recording_.substr(c.first, c.length));
    if (c.status != 416) {
      EXPECT_EQ(reply.header("content-type"), "audio/wav");
      EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    } else {
      EXPECT_EQ(reply.header("content-type"), "");
    }
  }
}

TEST_F(ServerTest, EventStreamSendsKeepAlivesAndEndsWhenThePeerLeaves) {
  Server& server = start();
  LoopbackClient peer(server.port());
  peer.send(get_request("/events?page=a"));
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  peer.read_until(30s, [&](const std::string& r) { return count(r, ": keepalive\n\n") >= 2; });
  events_.push({{"type", "line"}, {"seq", 3}});
  peer.read_until(
      30s, [&](const std::string& r) { return r.find(R"(data: {"type": "line", "seq": 3})") != std::string::npos; });

  const std::string& r = peer.received();
  EXPECT_EQ(r.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(r.find("Content-Type: text/event-stream\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(r.find("Content-Length"), std::string::npos);
  EXPECT_NE(r.find("\r\n\r\ndata: {\"type\": \"status\", \"text\": \"caf\\u00e9\"}\n\n"), std::string::npos);
  EXPECT_GE(count(r, ": keepalive\n\n"), 2u);
  EXPECT_NE(r.find("data: {\"type\": \"line\", \"seq\": 3}\n\n"), std::string::npos);
  EXPECT_EQ(streams_ended_, 0);

  peer.close();
  EXPECT_TRUE(eventually([&] { return streams_ended_ == 1 && server.open_connections() == 0; }, 60s));
}

TEST_F(ServerTest, CutsAClientThatNeverFinishesItsHeader) {
  ServerOptions options;
  options.limits.header_time = 300ms;
  Server& server = start(options);
  const auto begin = Clock::now();  // before the connection, so no cut can come sooner than the limit
  LoopbackClient peer(server.port());
  peer.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  // Trickling bytes does not extend the time allowed for the whole header: trickled on until a
  // limit only a server that never cuts reaches.
  bool closed = false;
  while (!closed && Clock::now() - begin < 60s) {
    peer.send("X");
    closed = peer.closed_by_server(50ms);
  }
  const auto took = Clock::now() - begin;
  EXPECT_TRUE(closed);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 30s);
  EXPECT_EQ(peer.received(), "");  // cut without an answer
  EXPECT_TRUE(eventually([&] { return server.open_connections() == 0; }, 60s));
}

TEST_F(ServerTest, AFailingHandlerIsAnsweredWithAnErrorAndLogged) {
  testing::LogCapture log;
  Server& server = start();
  LoopbackClient failing(server.port());
  failing.send(get_request("/throw"));
  const Reply reply = failing.reply();
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("500 Internal Server Error"), std::string::npos);
  EXPECT_TRUE(failing.closed_by_server());
  EXPECT_TRUE(log.contains("ERROR http: GET /throw failed: route failed"));
  LoopbackClient next(server.port());
  next.send(get_request("/ping"));
  EXPECT_EQ(next.reply().status, 200);
}

TEST_F(ServerTest, ExtraHeadersGoOnEveryAnswer) {
  ServerOptions options;
  options.headers = {{"X-Frame-Options", "DENY"}};
  Server& server = start(options);
  for (const char* target : {"/ping", "/nowhere", "/call.wav"}) {
    LoopbackClient peer(server.port());
    peer.send(get_request(target));
    const Reply reply = peer.reply();
    EXPECT_EQ(reply.header("x-frame-options"), "DENY") << target;
    EXPECT_EQ(reply.names.at(2), "X-Frame-Options") << target;
  }
}

// Stopping, every open stream first receives what its source already holds.
TEST_F(ServerTest, StopDeliversHeldEventsToEveryStreamFirst) {
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    Events held[3];
    Router router;
    router.add("GET", Router::Match::prefix, "/events", [&held](Exchange& ex) {
      EventStream stream = ex.event_stream();
      Events& source = held[std::stoi(query_value(ex.request().target, "n").value_or("0"))];
      stream.send({{"type", "status"}});
      relay(
          stream, 5s, [&source](auto wait) { return source.next(wait); }, [] { return true; });
    });
    Server server(ServerOptions{}, router);
    server.start();
    std::vector<std::unique_ptr<LoopbackClient>> peers;
    for (int n = 0; n < 3; ++n) {
      peers.push_back(std::make_unique<LoopbackClient>(server.port()));
      peers.back()->send(get_request("/events?n=" + std::to_string(n)));
      peers.back()->read_until(30s, [](const std::string& r) { return r.find("data: ") != std::string::npos; });
    }
    for (Events& source : held)
      for (int i = 0; i < 20; ++i) source.push({{"type", "line"}, {"seq", i}});
    for (Events& source : held) source.push({{"type", "call"}, {"active", false}});
    server.stop();
    for (auto& peer : peers) {
      EXPECT_TRUE(peer->closed_by_server());
      EXPECT_NE(peer->received().find("data: {\"type\": \"call\", \"active\": false}\n\n"), std::string::npos);
    }
  }
}

// An address that holds its limit: a newcomer there takes the place of its oldest stranger, and
// is closed at once only when all of them are trusted; another address is answered either way.
TEST_F(ServerTest, OnePeerAddressCannotTakeEveryConnection) {
  struct Case {
    std::string held_request;  // what the address's three connections asked
    bool newcomer_answered;
  };
  const Case cases[] = {{get_request("/key", "X-Key: right\r\n"), false}, {get_request("/ping"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held_request);
    ServerOptions options;
    options.limits.connections_per_address = 3;
    options.limits.untrusted_header_time = 60s;
    Server& server = start(options);
    std::vector<std::unique_ptr<LoopbackClient>> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(std::make_unique<LoopbackClient>(server.port()));
      held.back()->send(c.held_request);
      ASSERT_EQ(held.back()->reply().status, 200);
    }
    LoopbackClient newcomer(server.port());
    newcomer.send(get_request("/ping"));
    if (c.newcomer_answered) {
      EXPECT_EQ(newcomer.reply().status, 200);
      EXPECT_TRUE(held.front()->closed_by_server());  // the oldest went
      EXPECT_FALSE(held.back()->closed_by_server(50ms));
    } else {
      EXPECT_EQ(newcomer.reply().status, 503);
      EXPECT_TRUE(newcomer.closed_by_server());
    }
    LoopbackClient other(server.port(), "127.0.0.2");
    other.send(get_request("/ping"));
    EXPECT_EQ(other.reply().status, 200);
  }
}

// Trust belongs to the credential that gave it: once it changes, the connections it trusted are
// cut, also when they filled the server, and a newcomer is answered.
TEST_F(ServerTest, EndingTrustCutsTheConnectionsItTrusted) {
  ServerOptions options;
  options.limits.connections = 4;
  options.limits.untrusted_header_time = 60s;
  Server& server = start(options);
  std::vector<std::unique_ptr<LoopbackClient>> former;
  for (int i = 0; i < 4; ++i) {
    former.push_back(std::make_unique<LoopbackClient>(server.port()));
    former.back()->send(get_request("/key", "X-Key: right\r\n"));
    ASSERT_EQ(former.back()->reply().status, 200);
  }
  server.end_trust();
  for (auto& peer : former) EXPECT_TRUE(peer->closed_by_server());
  LoopbackClient user(server.port());
  user.send(get_request("/key", "X-Key: right\r\n"));
  EXPECT_EQ(user.reply().status, 200);
  user.send(get_request("/ping"));
  EXPECT_EQ(user.reply().status, 200);  // trusted in the new generation: not cut
}

// A request that proves its right while the trust ends (it arrived before) does not keep its
// connection: it is cut with the others, or else counts as a stranger's and gets a stranger's
// shorter time for its next request.
TEST_F(ServerTest, ARightProvedAcrossTheEndOfTrustDoesNotLast) {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, go_on = false;
  router_.add("GET", Router::Match::exact, "/slow-key", [&](Exchange& ex) {
    std::unique_lock guard(lock);
    inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return go_on; });
    ex.trust_connection();
    ex.json(200, {{"key", true}});
  });
  ServerOptions options;
  options.limits.untrusted_header_time = 300ms;
  Server& server = start(options);
  LoopbackClient peer(server.port());
  peer.send(get_request("/slow-key"));
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return inside; });
  }
  server.end_trust();
  {
    std::lock_guard guard(lock);
    go_on = true;
  }
  changed.notify_all();
  EXPECT_TRUE(peer.closed_by_server(20s)) << "a trusted connection would wait header_time (30 s)";
}

// A full server whose connections are all trusted: the address that holds the most gives one
// up, an idle one, to a newcomer whose address holds at least two fewer; not otherwise.
TEST_F(ServerTest, TrustedPeersShareAFullServerByAddress) {
  ServerOptions options;
  options.limits.connections = 4;
  Server& server = start(options);
  const std::string key = "X-Key: right\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> users;
  for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
    users.push_back(std::make_unique<LoopbackClient>(server.port(), from));
    users.back()->send(get_request("/key", key));
    ASSERT_EQ(users.back()->reply().status, 200);
  }
  LoopbackClient near_even(server.port(), "127.0.0.3");  // 2 against 2: nothing to share
  near_even.send(get_request("/ping"));
  EXPECT_EQ(near_even.reply().status, 503);
  LoopbackClient newcomer(server.port(), "127.0.0.4");  // 2 against 0
  newcomer.send(get_request("/key", key));
  EXPECT_EQ(newcomer.reply().status, 200);
  EXPECT_TRUE(users[0]->closed_by_server());  // the fullest address's oldest
  for (std::size_t i = 1; i < users.size(); ++i) {
    users[i]->send(get_request("/ping"));
    EXPECT_EQ(users[i]->reply().status, 200);
  }
}

// A connection that ended after its answer leaves its seat at once, while its peer has not closed
// it yet: with three of four seats held by trusted peers, requests back to back from a fourth
// address each take the one seat left.
TEST_F(ServerTest, AnEndedConnectionLeavesItsSeatAtOnce) {
  ServerOptions options;
  options.limits.connections = 4;
  Server& server = start(options);
  const std::string key = "X-Key: right\r\n";
  std::vector<std::unique_ptr<LoopbackClient>> peers;
  for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    peers.push_back(std::make_unique<LoopbackClient>(server.port(), from));
    peers.back()->send(get_request("/key", key));
    ASSERT_EQ(peers.back()->reply().status, 200);
  }
  for (int i = 0; i < 5; ++i) {
    peers.push_back(std::make_unique<LoopbackClient>(server.port(), "127.0.0.5"));  // the last one stays open
    peers.back()->send(get_request("/key", key + "Connection: close\r\n"));
    EXPECT_EQ(peers.back()->reply().status, 200) << i;
  }
}

// Peers without the key, from eight addresses, hold every connection the server has: a peer with
// it is answered every time, on new connections, and its kept-alive connection is never cut.
TEST_F(ServerTest, StrangersFromManyAddressesCannotHoldTheServerShut) {
  ServerOptions options;
  options.limits.connections = 128;
  options.limits.connections_per_address = 16;
  options.limits.untrusted_header_time = 60s;  // only room made by cutting a stranger can serve the user
  Server& server = start(options);
  const std::string key = "X-Key: right\r\n";
  LoopbackClient user(server.port(), "127.0.0.10");
  user.send(get_request("/key", key));
  ASSERT_EQ(user.reply().status, 200);
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (int address = 2; address <= 9; ++address) {
    for (int i = 0; i < 16; ++i) {
      held.push_back(std::make_unique<LoopbackClient>(server.port(), "127.0.0." + std::to_string(address)));
      held.back()->send(get_request("/ping"));  // answered, and kept alive
      ASSERT_EQ(held.back()->reply().status, 200);
    }
  }
  EXPECT_EQ(server.open_connections(), 128u);
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    LoopbackClient other(server.port(), "127.0.0.11");
    other.send(get_request("/key", key));
    answered += other.reply().status == 200 ? 1 : 0;
  }
  EXPECT_EQ(answered, 30);
  user.send(get_request("/key", key));
  EXPECT_EQ(user.reply().status, 200);
  // The oldest stranger of the fullest address went first.
  EXPECT_TRUE(held.front()->closed_by_server());
}

// Only while every seat is trusted is a newcomer's request turned away, with 503.
TEST_F(ServerTest, ANewcomerIsRefusedOnlyWhenEverySeatIsTrusted) {
  ServerOptions options;
  options.limits.connections = 3;
  Server& server = start(options);
  std::vector<std::unique_ptr<LoopbackClient>> users;
  for (int i = 0; i < 3; ++i) {
    users.push_back(std::make_unique<LoopbackClient>(server.port()));
    users.back()->send(get_request("/key", "X-Key: right\r\n"));
    ASSERT_EQ(users.back()->reply().status, 200);
  }
  LoopbackClient over(server.port());
  over.send(get_request("/ping"));
  EXPECT_EQ(over.reply().status, 503);
  EXPECT_TRUE(over.closed_by_server());
  for (auto& user : users) {
    user->send(get_request("/ping"));
    EXPECT_EQ(user->reply().status, 200);
  }
}

// A connection that has not shown the key has less time for its request than a trusted one.
TEST_F(ServerTest, AStrangersIdleConnectionEndsSooner) {
  ServerOptions options;
  options.limits.untrusted_header_time = 300ms;
  Server& server = start(options);
  LoopbackClient user(server.port());
  user.send(get_request("/key", "X-Key: right\r\n"));
  ASSERT_EQ(user.reply().status, 200);
  // Opened as it asks: silent for its 300 ms, it would be cut before its request.
  LoopbackClient stranger(server.port());
  stranger.send(get_request("/ping"));
  ASSERT_EQ(stranger.reply().status, 200);
  const auto begin = Clock::now();
  // Far above a busy machine's delays, far below a trusted connection's header_time (30 s).
  EXPECT_TRUE(stranger.closed_by_server(20s));
  EXPECT_LT(Clock::now() - begin, 20s);
  EXPECT_FALSE(user.closed_by_server(1s)) << "a trusted connection waits for header_time";
  user.send(get_request("/ping"));
  EXPECT_EQ(user.reply().status, 200);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += entry.path().empty() ? 0 : 1;
  return count;
}

// A connection holds its socket and nothing else: the event loop is the server's.
TEST_F(ServerTest, AConnectionCostsOneDescriptor) {
  Server& server = start();
  const std::size_t before = open_descriptors();
  std::vector<std::unique_ptr<LoopbackClient>> held;
  for (int i = 0; i < 10; ++i) {
    held.push_back(std::make_unique<LoopbackClient>(server.port()));
    held.back()->send(get_request("/ping"));
    ASSERT_EQ(held.back()->reply().status, 200);
  }
  ASSERT_EQ(server.open_connections(), 10u);
  EXPECT_EQ(open_descriptors() - before, 20u);  // each client's socket and the server's end of it
}

// With every descriptor taken, connections fail; once some are free, the server answers again.
TEST_F(ServerTest, AcceptingSurvivesRunningOutOfDescriptors) {
  Server& server = start();
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = open_descriptors() + 40;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::unique_ptr<LoopbackClient>> flood;
  for (int i = 0; i < 200; ++i) {
    try {
      flood.push_back(std::make_unique<LoopbackClient>(server.port()));
    } catch (const std::runtime_error&) {
      break;  // this process is out of descriptors: so is the server
    }
  }
  for (auto& peer : flood) peer->send(get_request("/ping"));
  EXPECT_LT(flood.size(), 200u);
  flood.clear();
  ASSERT_TRUE(eventually([&] { return server.open_connections() == 0; }, 60s));
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  LoopbackClient after(server.port());
  after.send(get_request("/ping"));
  EXPECT_EQ(after.reply().status, 200);
}

// Peers that keep their connections open after the server ended them cannot take the server past
// its bound of sockets (waiting, seats and closing): a newcomer that finds it reached hurries the
// oldest ended connection on and is closed itself.
TEST_F(ServerTest, EndedConnectionsKeptOpenByTheirPeersStayWithinTheSocketBound) {
  ServerOptions options;
  options.limits.connections = 2;
  options.limits.waiting_connections = 2;
  options.limits.closing_connections = 2;
  Server& server = start(options);
  const std::size_t before = open_descriptors();
  std::vector<std::unique_ptr<LoopbackClient>> peers;
  for (int i = 0; i < 24; ++i) {
    peers.push_back(std::make_unique<LoopbackClient>(server.port(), "127.0.0.2"));
    peers.back()->send(get_request("/ping", "Connection: close\r\n"));
    peers.back()->reply();  // answered, or closed unanswered at the bound
  }
  // Each peer's end is this test's; the rest are the server's sockets, within waiting + seats + closing.
  EXPECT_LE(open_descriptors() - before - peers.size(), 6u);
  EXPECT_TRUE(eventually(
      [&] {
        LoopbackClient client(server.port(), "127.0.0.3");
        client.send(get_request("/ping"));
        return client.reply().status == 200;
      },
      60s));
}

TEST_F(ServerTest, StopEndsOpenStreamsAndConnections) {
  ServerOptions options;
  // The idle connection never asks: only stop() may end it, never its time for a request.
  options.limits.header_time = options.limits.untrusted_header_time = 600s;
  Server& server = start(options);
  LoopbackClient streaming(server.port()), idle(server.port());
  streaming.send(get_request("/events"));
  streaming.read_until(30s, [](const std::string& r) { return r.find("data: ") != std::string::npos; });
  ASSERT_TRUE(eventually([&] { return server.open_connections() == 2; }, 60s));
  const auto begin = Clock::now();
  server.stop();
  EXPECT_LT(Clock::now() - begin, 20s);  // a limit only a hang reaches
  EXPECT_EQ(server.open_connections(), 0u);
  EXPECT_EQ(streams_ended_, 1);
  EXPECT_TRUE(streaming.closed_by_server());
  EXPECT_TRUE(idle.closed_by_server());
}

}  // namespace
}  // namespace support::http
