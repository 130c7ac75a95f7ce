#include "vorlang/app/live_parts.h"

namespace vorlang {

live::LinkOptions live_link_options(Listener& engine, const Options& options) {
  live::LinkOptions link;
  for (const auto& file : options.fake_mic) link.fakes.emplace_back(file);
  link.outputs = [&engine] { return engine.outputs(); };
  return link;
}

}  // namespace vorlang
