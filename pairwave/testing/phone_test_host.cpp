// The phone server on a scripted engine, for driving the real phone page in a browser. Prints
// "url http://127.0.0.1:N/p/CODE" once it listens, then takes one JSON command per line:
//
//   {"names": ["Ana", "Ben"]}                    speaker names, sent as a "names" event
//   {"call": {"active": true, "name": "c1"}}     the call state, sent as a "call" event; a call
//                                                that starts empties the engine's line table
//   {"keep": {"seq": 1, "text": "hola"}}         a line put into the table only (none is sent)
//   {"line": {"seq": 1, "text": "hola"}}         a line put into the table and sent
//   {"send": {"type": "pending", "seq": 2}}      any page event, to every phone
//   {"set": {"renew": true}}                     a change of the link as the PC page asks it;
//                                                prints "url …" again (the code may be new)
//   {"quit": true}                               ends
//
//   phone_test_host --dir /tmp/phone
#include <iostream>
#include <string>

#include "pairwave/link.h"
#include "pairwave/testing/fake_engine.h"
#include "support/json.h"
#include "support/testing/fake_env.h"

namespace {

using support::Json;

// The engine's "line" event for a line the page test describes ("start" in seconds).
Json line_from(const Json& j) {
  Json line = pairwave::testing::line_row(j.value("seq", 0LL), j.value("text", ""), j.value("start", 0.0),
                                          j.value("speaker", 0));
  line["lang"] = j.value("lang", "es");
  line["translation"] = j.value("translation", "");
  line["target"] = j.value("target", "en");
  line["terms"] = j.value("terms", Json::array());
  line["error"] = j.value("error", "");
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--dir") dir = argv[i + 1];
  }
  if (dir.empty()) {
    std::cerr << "usage: phone_test_host --dir FOLDER\n";
    return 2;
  }
  pairwave::testing::FakeEngine engine;
  pairwave::LinkOptions options;
  options.data_dir = dir;
  options.env = support::testing::env_of({{"RIRAZOZADEZ_PHONE_HOST", "127.0.0.1"}, {"RIRAZOZADEZ_PHONE_PORT", "0"}});
  options.sources = {[] { return std::nullopt; }, [] { return std::vector<std::string>{}; }};
  options.tools.platform = platforms::Platform::other;
  options.tools.executable = [] { return std::string("phone_test_host"); };
  options.tools.source_for = [](const std::string&) { return std::string(); };
  options.tools.run_elevated = [](const std::string&, const std::string&) -> std::intptr_t { return 0; };
  options.stream_wait = std::chrono::milliseconds(500);
  pairwave::Pairwave link(engine, options);
  link.start();
  std::cout << "url http://127.0.0.1:" << link.bound_port() << "/p/" << link.token() << std::endl;

  bool call_active = false;
  for (std::string text; std::getline(std::cin, text);) {
    const auto command = support::parse_json(text);
    if (!command || !command->is_object()) continue;
    if (command->contains("quit")) break;
    if (command->contains("names")) {
      engine.set_names((*command)["names"].get<std::vector<std::string>>());
      engine.send({{"type", "names"}, {"names", (*command)["names"]}, {"screen", "en"}});
    }
    if (command->contains("call")) {
      Json call = {{"type", "call"}, {"active", false}, {"name", ""}, {"started", 0}};
      call.update((*command)["call"]);
      const bool active = support::truthy(call["active"]);
      if (active && !call_active) engine.clear_lines();
      call_active = active;
      engine.set_call(call);
      engine.send(call);
    }
    if (command->contains("keep")) engine.add_line(line_from((*command)["keep"]));
    if (command->contains("line")) {
      const Json line = line_from((*command)["line"]);
      engine.add_line(line);
      engine.send(line);
    }
    if (command->contains("send")) engine.send((*command)["send"]);
    if (command->contains("set")) {
      link.set((*command)["set"]);
      std::cout << "url http://127.0.0.1:" << link.bound_port() << "/p/" << link.token() << std::endl;
    }
  }
  engine.set_stopping(true);
  link.stop();
  return 0;
}
