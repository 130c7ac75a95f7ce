// The text of an error for a user notice or a log line, whatever was thrown.
//
//   catch (...) { problem_note("Couldn't load it: " + error_text(std::current_exception())); }
#pragma once

#include <exception>
#include <string>

namespace vorlang {

inline std::string error_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace vorlang
