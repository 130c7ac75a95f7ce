// The page server's routes: the page document, the JSON routes the page calls, the recordings
// in byte ranges and one event stream per open page.
//
//   vorlang::web::PageServer parts{bus, engine, lifeline, vorlang::web::read_page(here / "index.html")};
//   support::http::Server server(vorlang::web::page_server_options(port), vorlang::web::page_routes(parts));
//   server.start();
//
// Every request must name this computer in "Host" and, when sent, "Origin" (403 otherwise), so
// that no other site can drive the program through the user's browser; with a `token`, every
// request must also carry it (access.h), so that no other account on this computer can. No
// answer may be shown in another page's frame. POST bodies must be JSON objects (400 otherwise,
// nothing changed) of at most 1 MiB (413).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/http/router.h"
#include "support/http/server.h"
#include "vorlang/config/bus.h"
#include "vorlang/web/lifeline.h"
#include "vorlang/web/web_engine.h"

namespace vorlang::web {

struct PageServer {
  Bus& bus;
  WebEngine& engine;
  Lifeline& lifeline;
  std::string page;  // the page document's bytes, served unchanged
  // Silence on an event stream longer than this is answered with a keep-alive comment.
  std::chrono::milliseconds keepalive{5000};
  // The access token every request must carry (access.h); empty: none asked for (tests of routes).
  std::string token;
  // The data folder whose token file holds `token`, kept there at every "/ping" (a second start
  // reads it just after one); empty: a token of this run alone, kept nowhere.
  std::filesystem::path token_folder;
};

// The bytes of the page document; throws std::system_error when it cannot be read.
std::string read_page(const std::filesystem::path& file);

// Listening on 127.0.0.1:`port` (0: any free port), refusing requests that do not name this
// computer, with the port claimed as the platform wants it.
support::http::ServerOptions page_server_options(std::uint16_t port);

// The routes behind the access check; `parts` must outlive the handler.
support::http::Server::Handler page_routes(const PageServer& parts);

}  // namespace vorlang::web
