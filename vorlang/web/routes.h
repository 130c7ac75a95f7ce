// Inside the page server: the two halves of its route table.
//
//   Router router;
//   add_get_routes(router, parts);
//   add_post_routes(router, parts);
#pragma once

#include "support/http/router.h"
#include "vorlang/web/page_server.h"

namespace vorlang::web {

void add_get_routes(support::http::Router& router, const PageServer& parts);
void add_post_routes(support::http::Router& router, const PageServer& parts);
// The page event stream: a snapshot of the engine, then the bus's events until the page goes.
void page_events(support::http::Exchange& ex, const PageServer& parts);
// Does the request come from a page opened on this computer?
bool is_local(const support::http::Request& request);

}  // namespace vorlang::web
