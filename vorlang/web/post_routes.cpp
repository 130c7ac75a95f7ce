// The POST routes: every change the page asks of the program. Each reads its JSON body, calls
// the engine or a neighbour and reports the outcome; a body that is not a JSON object is
// refused before anything happens.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "support/log.h"
#include "support/text.h"
#include "vorlang/config/notes.h"
#include "vorlang/recordings/names.h"
#include "vorlang/web/request_values.h"
#include "vorlang/web/routes.h"

namespace vorlang::web {

using support::Json;
using support::http::Exchange;
using support::http::Router;

namespace {

using BodyRoute = std::function<void(Exchange&, Json&)>;

void refuse(Exchange& ex, const char* why) { ex.json(400, {{"error", why}}); }

// A route that reads its body: refused with 400 when the body is not a JSON object.
support::http::Handler with_body(BodyRoute route) {
  return [route = std::move(route)](Exchange& ex) {
    auto body = parse_body(ex.request().body);
    if (!body) return refuse(ex, "The request must be a JSON object.");
    route(ex, *body);
  };
}

// The reply's message: "text" when set, else "english" when set; a set value must be a string.
std::optional<std::string> reply_message(const Json& body) {
  for (const char* key : {"text", "english"}) {
    if (!as_flag(body, key)) continue;
    if (!body[key].is_string()) return std::nullopt;
    return support::text::strip(body[key].get<std::string>());
  }
  return std::string();
}

void reply(Exchange& ex, Json& body, WebEngine& engine) {
  const auto message = reply_message(body);
  if (!message) return refuse(ex, "The reply must be text.");
  const std::string source = as_text(engine.settings(), "screen");
  std::string target = as_text(body, "tgt");
  const auto languages = engine.languages();
  if (std::find(languages.begin(), languages.end(), target) == languages.end()) target = engine.target_for(source);
  Json out;
  try {
    out = engine.draft_reply(*message, engine.context(), source, target);
    if (!out.is_object()) throw std::runtime_error("The translator gave no suggestion.");
    if (!as_flag(out, "terms")) out["terms"] = engine.glossary_terms(as_text(out, "formal"));
    support::dump_json(out);  // a suggestion that cannot be sent is a failed one
  } catch (const std::exception& e) {
    return ex.json(502, {{"error", e.what()}});
  }
  ex.json(200, out);
}

void settings(Exchange& ex, Json& body, const PageServer& parts) {
  WebEngine& engine = parts.engine;
  const Json current = engine.settings();
  // The level changes only through "/effort", which loads the new model first.
  body["effort"] = as_text(current, "effort");
  if (!body.contains("gpu")) body["gpu"] = as_text(current, "gpu");
  engine.apply_settings(body);
  const std::string not_saved = engine.save_settings();
  parts.bus.send(engine.settings_state());
  // The settings are in use either way; the page must not believe they will outlast the program.
  if (!not_saved.empty()) return ex.json(500, {{"error", "The settings apply now but couldn't be saved: " + not_saved + "."}});
  ex.json(200, engine.settings_state());
}

void update(Exchange& ex, Json& body, const PageServer& parts) {
  UpdateControl* updates = parts.engine.updates();
  if (!updates) return ex.error(404);
  if (as_flag(body, "restart")) {
    const std::string why_not = updates->restart();
    if (!why_not.empty()) return ex.json(409, {{"error", why_not}});
    return ex.json(200, {{"ok", true}});
  }
  if (as_flag(body, "later")) {
    updates->set_later();
    parts.bus.send({{"type", "update"}, {"update", updates->state()}});
  } else {
    updates->check_now();
  }
  ex.json(200, updates->state());
}

}  // namespace

void add_post_routes(Router& router, const PageServer& parts) {
  WebEngine& engine = parts.engine;
  const auto post = [&router](const char* path, support::http::Handler handler) {
    router.add("POST", Router::Match::exact, path, std::move(handler));
  };
  const Json ok = {{"ok", true}};

  post("/pause", with_body([&engine](Exchange& ex, Json& body) {
    engine.set_paused(as_flag(body, "paused"));
    const bool paused = engine.paused();
    support::log::info(paused ? "paused" : "resumed");
    engine.send_status();
    ex.json(200, {{"paused", paused}});
  }));
  post("/call", with_body([&parts, ok](Exchange& ex, Json& body) {
    WebEngine& engine = parts.engine;
    if (!as_flag(body, "active")) {
      engine.end_call();
    } else if (engine.call_name().empty()) {
      // A call that cannot start is said so on the page and in the answer, never answered "ok";
      // both say what they are about, so the page can take the note away once a call can start.
      if (const std::string why = engine.request_call_start(); !why.empty()) {
        parts.bus.send(call_start_note(why));
        return ex.json(409, {{"error", why}, {"about", CALL_START_NOTE}});
      }
    }
    ex.json(200, ok);
  }));
  post("/bye", with_body([&parts, ok](Exchange& ex, Json& body) {
    parts.lifeline.bye(page_id(as_text(body, "page")));
    ex.json(200, ok);
  }));
  post("/folder", [&engine](Exchange& ex) {
    const auto outdir = engine.outdir();
    engine.open_folder(outdir);
    ex.json(200, {{"folder", outdir.string()}});
  });
  post("/rename", with_body([&engine](Exchange& ex, Json& body) {
    const std::string to = as_text(body, "to");
    const std::string error = rename_recording(engine.outdir(), as_text(body, "from"), to, engine.call_name());
    ex.json(error.empty() ? 200 : 400, {{"error", error}, {"name", error.empty() ? clean_name(to) : ""}});
  }));
  post("/settings", with_body([&parts](Exchange& ex, Json& body) { settings(ex, body, parts); }));
  post("/update", with_body([&parts](Exchange& ex, Json& body) { update(ex, body, parts); }));
  post("/phone", with_body([&engine](Exchange& ex, Json& body) {
    PhoneControl* phone = engine.phone();
    if (!phone || !is_local(ex.request())) return ex.error(404);
    ex.json(200, phone->set(body));
  }));
  post("/accelbox", [&engine](Exchange& ex) {
    engine.fetch_gpu_pack();
    ex.json(200, {{"gpu_pack", engine.gpu_pack_state()}});
  });
  post("/effort", with_body([&engine](Exchange& ex, Json& body) {
    ex.json(200, {{"ok", true}, {"pick", engine.set_level(as_text(body, "level"))}});
  }));
  post("/saytest", with_body([&engine, ok](Exchange& ex, Json& body) {
    const auto text = [&body](const char* key) { return as_flag(body, key) ? as_text(body, key) : std::string(); };
    const std::string error = engine.say_test(text("device"), text("lang"));
    ex.json(200, error.empty() ? ok : Json{{"error", error}});
  }));
  post("/speaker", with_body([&engine, ok](Exchange& ex, Json& body) {
    const auto seq = as_integer(body, "seq", -1);
    const auto speaker = as_integer(body, "speaker", -1);
    if (!seq || !speaker) return refuse(ex, "The line and the speaker must be numbers.");
    engine.set_speaker(*seq, *speaker);
    ex.json(200, ok);
  }));
  post("/reply", with_body([&engine](Exchange& ex, Json& body) { reply(ex, body, engine); }));
}

}  // namespace vorlang::web
