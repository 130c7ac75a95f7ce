// The engine's view of the optional GPU support pack component: a download object that reports
// through callbacks, and the few operations the engine calls around it.
//
//   GpuPackCallbacks cb{on_change, on_done, busy, want};
//   std::shared_ptr<GpuPackDownload> pack = component->fetch(models, cb);
//   if (pack->phase() == "idle") ...; pack->start();  // returns at once
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "support/json.h"

namespace vorlang {

struct GpuPackCallbacks {
  std::function<void()> on_change;  // the download's state changed
  std::function<void()> on_done;    // a download has finished
  std::function<bool()> busy;       // a call is running
  std::function<bool()> want;       // the pack is wanted now
};

class GpuPackDownload {
 public:
  virtual ~GpuPackDownload() = default;
  // "idle" when nothing is under way and nothing to report; "downloading" while it runs.
  virtual std::string phase() = 0;
  // The state for the page; holds at least "phase".
  virtual support::Json state() = 0;
  // Begins the download without waiting; a second call during a download begins nothing.
  virtual void start() = 0;
};

class GpuPackComponent {
 public:
  virtual ~GpuPackComponent() = default;
  // The download object for the models folder; the component keeps its own rate and retry
  // values.
  virtual std::shared_ptr<GpuPackDownload> fetch(const std::filesystem::path& models, GpuPackCallbacks callbacks) = 0;
  virtual std::string driver_url() = 0;
  // Bytes of the pack still to download.
  virtual double size(const std::filesystem::path& models) = 0;
  // True when the pack's libraries load into this process.
  virtual bool activate(const std::filesystem::path& models) = 0;
  virtual void note_license(const std::filesystem::path& models, const std::filesystem::path& app_folder) = 0;
};

}  // namespace vorlang
