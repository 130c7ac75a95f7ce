// Peers that churn connections against a server with the phone view's limits, over real
// sockets from several loopback addresses, while phones hold their first request back.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "support/http/router.h"
#include "support/http/server.h"
#include "support/http/testing/loopback_client.h"
#include "support/testing/eventually.h"

namespace support::http {
namespace {

using namespace std::chrono_literals;
using Clients = std::deque<std::unique_ptr<LoopbackClient>>;

const std::string KEY = "X-Key: right\r\n";
const std::string PHONE = "127.0.0.20";

class ServerAdmissionTest : public ::testing::Test {
 protected:
  ServerAdmissionTest() {
    router_.add("GET", Router::Match::exact, "/ping", [](Exchange& ex) { ex.json(200, {{"ok", true}}); });
    router_.add("GET", Router::Match::exact, "/key", [](Exchange& ex) {
      if (ex.request().header("X-Key") != "right") return ex.error(403);
      ex.trust_connection();
      ex.json(200, {{"key", true}});
    });
    ServerOptions options;  // the phone view's bounds
    options.limits.connections = 128;
    options.limits.connections_per_address = 16;
    // A phone stays silent for as long as the churn around it takes, which a busy machine
    // stretches: only the admission, never the time allowed for a request, may end it here.
    options.limits.untrusted_header_time = 60s;
    server_ = std::make_unique<Server>(std::move(options), router_);
    server_->start();
  }

  std::uint16_t port() const { return server_->port(); }

  // Opens `count` connections from `addresses` in turn and keeps the newest `hold` of them;
  // with a request, each is answered before the next opens.
  void churn(const std::vector<std::string>& addresses, std::size_t count, const std::string& request,
             std::size_t hold, Clients& held) {
    for (std::size_t i = 0; i < count; ++i) {
      if (held.size() >= hold) held.pop_front();
      held.push_back(std::make_unique<LoopbackClient>(port(), addresses[i % addresses.size()]));
      if (!request.empty()) {
        held.back()->send(request);
        held.back()->reply(60s);
      }
    }
    // The server takes connections in order: once a later one is answered, every one of the
    // churn has been admitted or turned away.
    LoopbackClient after(port(), addresses.front());
    after.send(get_request("/ping"));
    ASSERT_NE(after.reply(60s).status, 0);
  }

  // Phones connect from `PHONE`, `churn` runs, and each phone sends its request `wait` after it
  // connected (or once the churn is over, when that took longer): how many were answered.
  int phones_answered(std::chrono::milliseconds wait, const std::function<void()>& churn_meanwhile) {
    Clients phones;
    for (int i = 0; i < 10; ++i) phones.push_back(std::make_unique<LoopbackClient>(port(), PHONE));
    const auto connected = std::chrono::steady_clock::now();
    churn_meanwhile();
    std::this_thread::sleep_until(connected + wait);  // the phone's own delay, not a wait for the server
    int answered = 0;
    for (auto& phone : phones) phone->send(get_request("/key", KEY));
    for (auto& phone : phones) answered += phone->reply(60s).status == 200 ? 1 : 0;
    return answered;
  }

  Router router_;
  std::unique_ptr<Server> server_;
};

const std::chrono::milliseconds WAITS[] = {50ms, 200ms, 1000ms};

// A stranger at the phones' own address keeps 128 silent connections open and replaces them
// without pause, 48 times around each wait (16 of them cut a waiting phone before).
TEST_F(ServerAdmissionTest, AStrangerChurningAtThePhonesAddressCannotKeepThemOut) {
  Clients held;
  churn({PHONE}, 128, "", 128, held);
  for (const auto wait : WAITS) {
    SCOPED_TRACE(wait.count());
    EXPECT_EQ(phones_answered(wait, [&] { churn({PHONE}, 48, "", 128, held); }), 10);
  }
}

// A holder of the code fills every seat from 8 addresses and opens a connection that shows the
// code again wherever the server cut one, in 20 sweeps around each wait: the phones' first
// requests are answered all the same, and the holder's churn afterwards takes none of their seats.
TEST_F(ServerAdmissionTest, AHolderOfTheCodeChurningFromManyAddressesCannotKeepPhonesOut) {
  std::vector<std::string> addresses;
  for (int i = 2; i < 10; ++i) addresses.push_back("127.0.0." + std::to_string(i));
  Clients seats;
  churn(addresses, 128, get_request("/key", KEY), 128, seats);
  ASSERT_TRUE(support::testing::eventually([&] { return server_->open_connections() == 128; }, 60s));
  const auto reopen_what_was_cut = [&] {
    for (int sweep = 0; sweep < 20; ++sweep) {
      for (std::size_t i = 0; i < seats.size(); ++i) {
        if (!seats[i]->closed_by_server(0ms)) continue;
        seats[i] = std::make_unique<LoopbackClient>(port(), addresses[i % addresses.size()]);
        seats[i]->send(get_request("/key", KEY));
        seats[i]->reply(60s);
      }
    }
  };
  for (const auto wait : WAITS) {
    SCOPED_TRACE(wait.count());
    Clients phones;
    for (int i = 0; i < 10; ++i) phones.push_back(std::make_unique<LoopbackClient>(port(), PHONE));
    const auto connected = std::chrono::steady_clock::now();
    reopen_what_was_cut();
    std::this_thread::sleep_until(connected + wait);  // the phone's own delay
    int answered = 0;
    for (auto& phone : phones) phone->send(get_request("/key", KEY));
    for (auto& phone : phones) answered += phone->reply(60s).status == 200 ? 1 : 0;
    EXPECT_EQ(answered, 10);
    reopen_what_was_cut();
    int kept = 0;
    for (auto& phone : phones) phone->send(get_request("/ping"));
    for (auto& phone : phones) kept += phone->reply(60s).status == 200 ? 1 : 0;
    EXPECT_EQ(kept, 10);
  }
}

// What a holder of the code can still hold: with one seat at each of 128 addresses it keeps a
// new phone's first request out; from fewer addresses, it cannot.
TEST_F(ServerAdmissionTest, AHolderNeedsASeatAtEveryOneOf128AddressesToKeepAPhoneOut) {
  struct Case {
    int addresses;
    int status;
  };
  for (const Case c : {Case{64, 200}, Case{127, 200}, Case{128, 503}}) {
    SCOPED_TRACE(c.addresses);
    std::vector<std::string> addresses;
    for (int i = 0; i < c.addresses; ++i) addresses.push_back("127.0.1." + std::to_string(i));
    Clients seats;
    churn(addresses, 128, get_request("/key", KEY), 128, seats);
    LoopbackClient phone(port(), PHONE);
    phone.send(get_request("/key", KEY));
    EXPECT_EQ(phone.reply(60s).status, c.status);
    seats.clear();
    phone.close();
    ASSERT_TRUE(support::testing::eventually([&] { return server_->open_connections() == 0; }, 60s));
  }
}

}  // namespace
}  // namespace support::http
