// printf-style formatting that accepts std::string and std::string_view arguments directly.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

namespace support {

namespace detail {
std::string vformat(const char* fmt, ...);

inline const char* printf_arg(const std::string& s) { return s.c_str(); }
inline const char* printf_arg(const char* s) { return s; }
template <typename T>
inline auto printf_arg(const T& v) {
  static_assert(std::is_arithmetic_v<T> || std::is_pointer_v<T> || std::is_enum_v<T>,
                "format takes numbers, pointers and strings");
  return v;
}
}  // namespace detail

// format("%s took %.1f s", name, seconds). string_view must be converted by the caller.
template <typename... Args>
std::string format(const char* fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return fmt;
  } else {
    return detail::vformat(fmt, detail::printf_arg(args)...);
  }
}

}  // namespace support
