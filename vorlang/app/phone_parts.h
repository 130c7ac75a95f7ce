// The phone link's view of the engine and the page bus, and the page's control of the link.
//
//   vorlang::EnginePhone phone_engine(listener);
//   pairwave::Pairwave link(phone_engine, {settings_folder, web_port + 1});
//   vorlang::PhoneLinkControl control(link);   // what GET and POST "/phone" reach
#pragma once

#include <atomic>

#include "pairwave/link.h"
#include "pairwave/phone_engine.h"
#include "vorlang/engine/listener.h"
#include "vorlang/web/web_engine.h"

namespace vorlang {

class EnginePhone : public pairwave::PhoneEngine {
 public:
  explicit EnginePhone(Listener& engine) : engine_(engine) {}
  void set_stopping() { stopping_ = true; }

  std::vector<std::string> names() override { return engine_.settings().names(); }
  std::optional<std::string> screen() override;
  support::Json status() override { return engine_.events().status_event(); }
  support::Json call_state() override { return engine_.events().call_event(); }
  std::vector<support::Json> lines() override;
  bool stopping() override { return stopping_; }
  std::shared_ptr<pairwave::PhoneFeed> subscribe_phone() override;
  void unsubscribe_phone(const std::shared_ptr<pairwave::PhoneFeed>& feed) override;
  int phone_clients() override;
  void end_phone_clients() override;

 private:
  Listener& engine_;
  std::atomic<bool> stopping_{false};
};

class PhoneLinkControl : public web::PhoneControl {
 public:
  explicit PhoneLinkControl(pairwave::Pairwave& link) : link_(link) {}
  support::Json state() override { return link_.state(); }
  support::Json set(const support::Json& change) override { return link_.set(change); }

 private:
  pairwave::Pairwave& link_;
};

}  // namespace vorlang
