// The documents of the phone server: the phone view (PAGE), served at the pairing address, the
// page for an address whose code no longer works (GONE, sent with status 404), and the page for a
// phone turned away because every connection is taken (NO_SEAT, sent with status 503).
//
//   ex.send(200, "text/html; charset=utf-8", PAGE, page_headers);
#pragma once

#include <string>

namespace pairwave {

// Self-contained: inline style and script, nothing else loaded. Event texts reach the document
// only as text nodes, never as markup.
extern const char* const PAGE;
extern const std::string GONE;
extern const std::string NO_SEAT;

}  // namespace pairwave
