#include "vorlang/app/live_parts.h"

namespace vorlang {

namespace {

// One of the engine's outputs as the pipeline speaks through it.
class EngineOutput : public live::SpokenOutput {
 public:
  explicit EngineOutput(std::shared_ptr<vorlang::SpokenOutput> output) : output_(std::move(output)) {}
  std::string lang() const override { return output_->lang(); }
  std::string device() const override { return output_->device(); }
  bool audible() const override { return output_->audible(); }
  void say(const std::string& text) override { output_->say(text); }
  bool playing_at(double t) const override { return output_->playing_at(t); }

 private:
  std::shared_ptr<vorlang::SpokenOutput> output_;
};

}  // namespace

live::LinkOptions live_link_options(Listener& engine, const Options& options) {
  live::LinkOptions link;
  for (const auto& file : options.fake_mic) link.fakes.emplace_back(file);
  link.outputs = [&engine] {
    std::vector<std::shared_ptr<live::SpokenOutput>> out;
    for (auto& output : engine.outputs()) out.push_back(std::make_shared<EngineOutput>(output));
    return out;
  };
  return link;
}

}  // namespace vorlang
