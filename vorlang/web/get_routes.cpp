// The GET routes: the page, the liveness probe, recordings, the phone link's state and the
// device lists. The event stream is in page_events.cpp.
#include <algorithm>
#include <cctype>

#include "platforms/spawn.h"
#include "support/http/host_check.h"
#include "vorlang/config/module.h"
#include "vorlang/recordings/listing.h"
#include "vorlang/recordings/names.h"
#include "vorlang/recordings/own_files.h"
#include "vorlang/web/routes.h"

namespace vorlang::web {

using support::Json;
using support::http::Exchange;
using support::http::Router;

namespace {

std::string recording_type(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".wav" ? "audio/wav" : "text/plain; charset=utf-8";
}

Json strings(const std::vector<std::string>& items) { return Json(items); }

}  // namespace

bool is_local(const support::http::Request& request) {
  return support::http::names_this_computer(request.header("Host"), request.header("Origin"),
                                            support::http::loopback_rule());
}

void add_get_routes(Router& router, const PageServer& parts) {
  WebEngine& engine = parts.engine;
  router.add("GET", Router::Match::exact, "/", [&parts](Exchange& ex) {
    ex.send(200, "text/html; charset=utf-8", parts.page, {{"Cache-Control", "no-store"}});
  });
  router.add("GET", Router::Match::exact, "/ping", [](Exchange& ex) {
    ex.json(200, {{"app", APP_ID}, {"pid", static_cast<long long>(platforms::current_pid())}});
  });
  router.add("GET", Router::Match::exact, "/recordings", [&engine](Exchange& ex) {
    const auto outdir = engine.outdir();
    ex.json(200, {{"folder", outdir.string()}, {"recordings", to_json(list_recordings(outdir, engine.call_name()))}});
  });
  router.add("GET", Router::Match::prefix, "/recording?", [&engine](Exchange& ex) {
    if (support::http::from_another_site(ex.request().header("Sec-Fetch-Site"))) return ex.error(403);
    const std::string name = support::http::query_value(ex.request().target, "f").value_or("");
    const auto file = recording_file(engine.outdir(), name);
    if (!file) return ex.error(404);
    // Opened as the user's own plain file: another account's file there is refused with its
    // name and what to do (in the log too), never sent as a recording of the user's.
    std::error_code error;
    std::string refused;
    support::FileHandle opened = open_recording(*file, support::OpenAs::read, error, refused);
    if (!refused.empty()) return ex.send(403, "text/plain; charset=utf-8", refused + "\n");
    if (error) return ex.error(404);
    ex.file(std::move(opened), *file, recording_type(*file));
  });
  router.add("GET", Router::Match::exact, "/phone", [&engine](Exchange& ex) {
    PhoneControl* phone = engine.phone();
    if (!phone || !is_local(ex.request())) return ex.error(404);
    ex.json(200, phone->state());
  });
  router.add("GET", Router::Match::exact, "/devices", [&engine](Exchange& ex) {
    const Json state = engine.settings_state();
    const Json inputs = strings(engine.input_devices());
    ex.json(200, {{"devices", inputs},
                  {"inputs", inputs},
                  {"outputs", strings(engine.output_devices())},
                  {"computer", engine.computer_devices()},
                  {"gpus", state.value("gpus", Json::array())},
                  {"auto_gpu", state.value("auto_gpu", Json(""))}});
  });
  router.add("GET", Router::Match::prefix, "/events", [&parts](Exchange& ex) {
    // A foreign page must not probe recordings or hold a page stream open (keeping the program alive).
    if (support::http::from_another_site(ex.request().header("Sec-Fetch-Site"))) return ex.error(403);
    page_events(ex, parts);
  });
}

}  // namespace vorlang::web
