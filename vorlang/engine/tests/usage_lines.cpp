// The usage lines that open these headers, compiled with the build so that they stay true (see
// cmake/UsageLines.cmake): each function takes as parameters what its header's lines take as
// given, and includes the lines. Nothing here runs.
#include <filesystem>
#include <memory>

#include "support/json.h"
#include "vorlang/config/bus.h"
#include "vorlang/engine/engine_link.h"
#include "vorlang/engine/listener.h"
#include "vorlang/engine/live_view.h"
#include "vorlang/live/live_host.h"
#include "vorlang/live/live_pipeline.h"
#include "vorlang/live/work_item.h"
#include "vorlang/live/worker.h"
#include "vorlang/recordings/call.h"
#include "vorlang/translation/glossary.h"

// Usage lines name results they do not go on to use.
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"

namespace vorlang {

void live_view_usage(std::shared_ptr<Bus> bus, std::shared_ptr<Glossary> glossary, std::filesystem::path outdir,
                     support::Json settings, EngineServices services, std::shared_ptr<Call> call,
                     std::shared_ptr<LiveView> pipeline_view) {
#include "vorlang/engine/live_view.h.inc"
}

void live_host_usage(Listener& engine, live::LinkOptions link) {
#include "vorlang/live/live_host.h.inc"
}

}  // namespace vorlang

namespace vorlang::live {

void work_item_usage(std::shared_ptr<Input> inp, int64_t seq, Phrase phrase, bool decimated, double t0, double dur,
                     std::shared_ptr<Call> call, bool cut, std::shared_ptr<support::Clock> clock, LiveConfig cfg,
                     PhraseWorker& worker) {
#include "vorlang/live/work_item.h.inc"
}

}  // namespace vorlang::live
