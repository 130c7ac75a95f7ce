// Text and clock helpers of the recordings code: line ends, one-line fields, file name pieces
// and local-time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlang::recordings_internal {

// Carriage return plus line feed, and a lone carriage return, become one line feed.
std::string unify_line_ends(std::string_view s);
// A field fit for one transcript line: line breaks, line and paragraph separators and other
// control characters become a blank, so no field can start a line of its own.
std::string one_line(std::string_view s);
// Lines of a text split at "\n" (after unify_line_ends), without the line ends.
std::vector<std::string_view> lines_of(std::string_view s);
bool is_ascii_digits(std::string_view s);
std::string ascii_lower(std::string_view s);

// Local calendar time of `epoch_seconds` formatted with strftime.
std::string local_time_text(double epoch_seconds, const char* format);
// "YYYY-MM-DD-HHMMSS" read as local time (daylight saving decided by the system); nullopt for
// a text that is no valid calendar date and time.
std::optional<double> parse_local_stamp(std::string_view stamp);

// File name pieces as the recordings folder uses them: the extension is the text from the
// last "." on, when that dot is neither the first nor the last character of the name.
std::string extension_of(std::string_view name);
std::string stem_of(std::string_view name);
// A name the page can show and ask for again: one bare file name ("." and ".." are none) of
// valid UTF-8 with neither control characters nor folder separators. The listing shows only
// such files, and opening takes only such names, so the two always agree.
bool page_file_name(std::string_view name);

}  // namespace vorlang::recordings_internal
