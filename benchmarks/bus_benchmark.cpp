// Bus.send to many subscribed clients: events per second, with every client's queue drained
// by its own reader thread (as the page streams do) and with queues drained between batches.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include "support/thread.h"
#include "vorlang/config/bus.h"

namespace {

using support::Json;
using vorlang::Bus;
using vorlang::BusClientPtr;

Json level_event(int64_t n) { return Json::object({{"type", "level"}, {"mic", 0}, {"level", 0.25}, {"n", n}}); }

// Each client gets its own reader thread that waits on its queue with a 50 ms timeout, so sends
// are timed while readers drain at the same time; real time is reported because the work spreads
// over threads.
void BM_SendToReaders(benchmark::State& state) {
  Bus bus;
  const int clients = static_cast<int>(state.range(0));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < clients; ++i) {
    BusClientPtr client = bus.subscribe("page" + std::to_string(i));
    // The thread holds its own copy of the client pointer and reads `stop` by reference.
    readers.push_back(support::start_thread("reader", [client, &stop] {
      while (!stop) client->get(std::chrono::milliseconds(50));
    }));
  }
  int64_t n = 0;
  for (auto _ : state) bus.send(level_event(n++));
  // Set only after timing ends; each reader sees it within one 50 ms wait, so the joins below
  // finish.
  stop = true;
  for (auto& reader : readers) reader.join();
  state.SetItemsProcessed(state.iterations());
  state.counters["clients"] = clients;
}
BENCHMARK(BM_SendToReaders)->Arg(10)->Arg(100)->UseRealTime();

// No readers: queues only fill, and every 1000 sends they are emptied outside the timed part, so
// each client holds at most 1000 events.
void BM_SendQueuesOnly(benchmark::State& state) {
  Bus bus;
  const int clients = static_cast<int>(state.range(0));
  std::vector<BusClientPtr> subscribed;
  for (int i = 0; i < clients; ++i) subscribed.push_back(bus.subscribe());
  int64_t n = 0;
  for (auto _ : state) {
    bus.send(level_event(n++));
    if (n % 1000 == 0) {
      state.PauseTiming();
      for (auto& client : subscribed) {
        // A zero timeout makes `get` return empty at once when the queue is empty, which ends this
        // loop.
        while (client->get(std::chrono::milliseconds(0))) {
        }
      }
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendQueuesOnly)->Arg(10)->Arg(100);

}  // namespace
