#include "vorlang/web/page_server.h"

#include <system_error>

#include "platforms/platform.h"
#include "platforms/power.h"
#include "support/files.h"
#include "vorlang/web/routes.h"

namespace vorlang::web {

std::string read_page(const std::filesystem::path& file) {
  auto bytes = support::read_file(file);
  if (!bytes) throw std::system_error(std::make_error_code(std::errc::io_error), "cannot read " + file.string());
  return std::move(*bytes);
}

support::http::ServerOptions page_server_options(std::uint16_t port) {
  support::http::ServerOptions options;
  options.name = "web";
  options.address = "127.0.0.1";
  options.port = port;
  options.reuse_address = platforms::REUSE_ADDRESS;
  options.before_bind = [](std::intptr_t socket) { platforms::exclusive_port(static_cast<int>(socket)); };
  options.host_rule = support::http::loopback_rule(port);
  return options;
}

support::http::Router page_routes(const PageServer& parts) {
  support::http::Router router;
  add_get_routes(router, parts);
  add_post_routes(router, parts);
  return router;
}

}  // namespace vorlang::web
