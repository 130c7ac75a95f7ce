// A fake engine that hands the pipeline a real recogniser and a real translator, run inline on
// the worker: the replay test and the benchmark on generated models.
//
//   RuntimeHost host(std::make_shared<recognition::WhisperEar>(...), std::make_shared<LocalMT>(...));
//   host.dir = calls_folder;
#pragma once

#include <memory>

#include "vorlang/live/testing/fake_host.h"

namespace vorlang::live::testing {

class RuntimeHost : public FakeHost {
 public:
  RuntimeHost(std::shared_ptr<recognition::Ear> ear, std::shared_ptr<Translator> mt)
      : whisper_(std::move(ear)), mt_(std::move(mt)) {}
  std::shared_ptr<recognition::Ear> ear() override { return whisper_; }
  std::shared_ptr<Translator> translator() override { return mt_; }
  bool runs_inline(const Translator&) override { return true; }

 private:
  std::shared_ptr<recognition::Ear> whisper_;
  std::shared_ptr<Translator> mt_;
};

}  // namespace vorlang::live::testing
