// A capture component for tests: it records what it was asked to capture and hands the test
// the feed and tick callbacks to drive.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorlang/config/loopback_capture.h"

namespace vorlang::testing {

class FakeCapture : public LoopbackCapture {
 public:
  std::string captured_name;
  std::string device;
  int* closes = nullptr;
  std::string name() override { return captured_name; }
  bool playing_on(const std::string& d) override { return d == device; }
  void close() noexcept override { ++*closes; }
};

class FakeLoopback : public Loopback {
 public:
  bool is_available = true;
  bool fail = false;  // devices() throws
  std::string wanted;
  std::string captured_name = "Speakers";
  int closes = 0;
  LoopbackFeed feed;
  LoopbackTick tick;
  bool available() override { return is_available; }
  std::pair<std::string, std::vector<std::string>> devices() override {
    if (fail) throw std::runtime_error("component gone");
    return {"Speakers", {"Speakers", "Headphones", "Speakers"}};
  }
  std::unique_ptr<LoopbackCapture> capture(const std::string& want, LoopbackFeed f, LoopbackTick t) override {
    wanted = want;
    feed = std::move(f);
    tick = std::move(t);
    auto cap = std::make_unique<FakeCapture>();
    cap->captured_name = captured_name;
    cap->device = want == "default" ? "Speakers" : want;
    cap->closes = &closes;
    return cap;
  }
};

}  // namespace vorlang::testing
