// The page server on a scripted engine, for driving the real page in a browser and for load
// tests. Prints "port N" once it listens, then takes one JSON command per line on its input:
//
//   {"call": "call-1"}                      starts (or with "" ends) the scripted call
//   {"line": {"seq": 1, "text": "hola"}}    adds or replaces a transcript line and sends it
//   {"send": {"type": "note", "text": "Hi"}} sends any event to the pages
//   {"refuse": "Not now."}                   refuses the calls the page asks for with that reason ("" takes them)
//   {"level_pick": "overtaken"}              answers the page's level picks so ("loading" at first)
//   {"calls": true}                          prints the engine calls seen so far as one JSON list
//   {"pages": true}                          prints the number of open page streams
//   {"quit": true}                           ends
//
//   page_test_host --page resources/index.html --dir /tmp/recordings [--port 0] [--token T]
//                  [--keepalive-ms 5000]
//
// A long "--keepalive-ms" keeps a stream whose page left without a word counted for that long, so
// a test can tell a goodbye's prompt end from the next keep-alive's on however busy a machine.
// With "--token" every request must carry that access token, as in the program (the browser
// opens "/?token=T" first); without it the routes are open, for tests of the page alone.
#include <cstdio>
#include <iostream>
#include <string>

#include "support/json.h"
#include "vorlang/web/page_server.h"
#include "vorlang/web/testing/fake_web_engine.h"

namespace {

using support::Json;

vorlang::LineData line_from(const Json& j) {
  vorlang::LineData line;
  line.seq = j.value("seq", 0);
  line.t = j.value("t", 0.0);
  line.speaker = j.value("speaker", 0);
  line.lang = j.value("lang", "es");
  line.text = j.value("text", "");
  line.translation = j.value("translation", "");
  line.target = j.value("target", "en");
  line.terms = j.value("terms", Json::array());
  line.error = j.value("error", "");
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string page_file, dir, token;
  std::uint16_t port = 0;
  long keepalive_ms = 5000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--page") page_file = argv[i + 1];
    if (flag == "--dir") dir = argv[i + 1];
    if (flag == "--token") token = argv[i + 1];
    if (flag == "--port") port = static_cast<std::uint16_t>(std::stoi(argv[i + 1]));
    if (flag == "--keepalive-ms") keepalive_ms = std::stol(argv[i + 1]);
  }
  if (page_file.empty() || dir.empty()) {
    std::fputs("usage: page_test_host --page FILE --dir FOLDER [--port N] [--token T]\n", stderr);
    return 2;
  }
  vorlang::Bus bus;
  vorlang::web::testing::FakeWebEngine engine(dir, &bus);
  engine.has_phone = true;
  engine.has_updates = true;
  vorlang::web::Lifeline lifeline(bus, [] {}, false);
  const vorlang::web::PageServer parts{bus, engine, lifeline, vorlang::web::read_page(page_file),
                                       std::chrono::milliseconds(keepalive_ms), token};
  support::http::Server server(vorlang::web::page_server_options(port), vorlang::web::page_routes(parts));
  server.start();
  std::cout << "port " << server.port() << std::endl;

  for (std::string text; std::getline(std::cin, text);) {
    const auto command = support::parse_json(text);
    if (!command || !command->is_object()) continue;
    if (command->contains("quit")) break;
    if (command->contains("call")) engine.set_call(command->value("call", ""));
    if (command->contains("line")) engine.put_line(line_from((*command)["line"]));
    if (command->contains("send")) bus.send((*command)["send"]);
    if (command->contains("refuse")) engine.refuse_calls(command->value("refuse", ""));
    if (command->contains("level_pick")) engine.set_level_pick(command->value("level_pick", ""));
    if (command->contains("calls")) std::cout << support::dump_json(engine.calls()) << std::endl;
    if (command->contains("pages")) std::cout << bus.count() << std::endl;
  }
  engine.set_stopping(true);
  server.stop();
  return 0;
}
