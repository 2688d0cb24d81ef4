// How assertions show values: the text a C++ user expects for each kind of
// value, built only when an assertion fails.
//
// Strings are quoted with escapes, characters quoted, floating point is the
// shortest text that reads back exactly, enumerations show their underlying
// value, pointers their address (nullptr when null), optionals, pairs, tuples
// and ranges their elements in braces. A type with an `operator<<` for
// std::ostream (found as `operator<<(os, value)`) is shown through it; any other
// type shows a fixed placeholder with its name. No type is a compile error.
//
// The header stays light on purpose (no <string>, <ostream> or <optional>):
// assertions are included by every file of checks.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <type_traits>
#include <utility>

namespace runner::detail {

// The text being built; lives in the library, used here only by reference.
class ValueText;

enum class CharWidth : unsigned char { Char, Char8, Char16, Char32, Wide };

void put_raw(ValueText& out, const char* text);
void put_bool(ValueText& out, bool value);
void put_signed(ValueText& out, long long value);
void put_unsigned(ValueText& out, unsigned long long value);
void put_float(ValueText& out, float value);
void put_float(ValueText& out, double value);
void put_float(ValueText& out, long double value);
void put_char(ValueText& out, char32_t code, CharWidth width);
// `size` code units of `width` at `data`, quoted and escaped.
void put_string(ValueText& out, const void* data, std::size_t size, CharWidth width);
// A null-terminated string, or nullptr.
void put_c_string(ValueText& out, const void* data, CharWidth width);
void put_pointer(ValueText& out, const void* address);
// `signature` is the __PRETTY_FUNCTION__ of a function template whose
// parameter T is the type to name.
void put_placeholder(ValueText& out, const char* signature);
void put_streamed(ValueText& out, void (*write)(std::ostream&, const void*), const void* value);

// A value to show later: the routine that shows its type, and the value.
struct Shown {
  void (*put)(ValueText&, const void*);
  const void* value;
};

template <class T>
constexpr CharWidth char_width() {
  if constexpr (std::is_same_v<T, char8_t>) {
    return CharWidth::Char8;
  } else if constexpr (std::is_same_v<T, char16_t>) {
    return CharWidth::Char16;
  } else if constexpr (std::is_same_v<T, char32_t>) {
    return CharWidth::Char32;
  } else if constexpr (std::is_same_v<T, wchar_t>) {
    return CharWidth::Wide;
  } else {
    return CharWidth::Char;
  }
}

template <class T>
inline constexpr bool is_char_v =
    std::is_same_v<T, char> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
    std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>;

// Found as a free function, so that member operators of std::ostream (which
// needs only be declared here) never take part: the answer is the same in a
// file that includes <ostream> and in one that does not.
template <class T>
concept Streamable = requires(std::ostream& os, const T& value) {
  operator<<(os, value);
};

template <class T>
concept StringLike = requires(const T& s) {
  typename T::traits_type;
  typename T::value_type;
  s.data();
  s.size();
}
&&is_char_v<typename T::value_type>;

template <class T>
concept Range = requires(const T& r) {
  r.begin() != r.end();
  *r.begin();
};

template <class T>
concept OptionalLike = requires(const T& o) {
  static_cast<bool>(o.has_value());
  *o;
};

template <class T>
concept TupleLike = requires {
  std::tuple_size<T>::value;
};

template <class T>
void put_value(ValueText& out, const T& value);

template <class T>
void write_streamed(std::ostream& os, const void* value) {
  operator<<(os, *static_cast<const T*>(value));
}

template <class T>
void put_unknown(ValueText& out) {
  put_placeholder(out, __PRETTY_FUNCTION__);
}

inline constexpr std::size_t kShownElements = 32;

template <class R>
void put_range(ValueText& out, const R& range) {
  put_raw(out, "{");
  std::size_t n = 0;
  for (const auto& element : range) {
    if (n == kShownElements) {
      put_raw(out, ", ...");
      break;
    }
    if (n++ != 0) {
      put_raw(out, ", ");
    }
    put_value(out, element);
  }
  put_raw(out, "}");
}

template <class T, std::size_t... I>
void put_tuple(ValueText& out, const T& value, std::index_sequence<I...>) {
  using std::get;
  put_raw(out, "{");
  ((put_raw(out, I == 0 ? "" : ", "), put_value(out, get<I>(value))), ...);
  put_raw(out, "}");
}

template <class T>
void put_value(ValueText& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    put_bool(out, value);
  } else if constexpr (is_char_v<T>) {
    put_char(out, static_cast<char32_t>(value), char_width<T>());
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    put_signed(out, value);
  } else if constexpr (std::is_integral_v<T>) {
    put_unsigned(out, value);
  } else if constexpr (std::is_floating_point_v<T>) {
    put_float(out, value);
  } else if constexpr (std::is_null_pointer_v<T>) {
    put_raw(out, "nullptr");
  } else if constexpr (std::is_pointer_v<T> &&
                       is_char_v<std::remove_cv_t<std::remove_pointer_t<T>>>) {
    put_c_string(out, value, char_width<std::remove_cv_t<std::remove_pointer_t<T>>>());
  } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
    put_pointer(out, reinterpret_cast<const void*>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    put_pointer(out, const_cast<const void*>(static_cast<const volatile void*>(value)));
  } else if constexpr (std::is_array_v<T> && is_char_v<std::remove_cv_t<std::remove_extent_t<T>>>) {
    // Up to the first NUL, as the literal reads.
    std::size_t size = 0;
    while (size < std::extent_v<T> && value[size] != 0) {
      ++size;
    }
    put_string(out, value, size, char_width<std::remove_cv_t<std::remove_extent_t<T>>>());
  } else if constexpr (StringLike<T>) {
    put_string(out, value.data(), value.size(), char_width<typename T::value_type>());
  } else if constexpr (Streamable<T>) {
    put_streamed(out, &write_streamed<T>, &value);
  } else if constexpr (std::is_enum_v<T>) {
    // By number even when the underlying type is a character type.
    using U = std::underlying_type_t<T>;
    if constexpr (std::is_signed_v<U>) {
      put_signed(out, static_cast<long long>(value));
    } else {
      put_unsigned(out, static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::is_array_v<T> || Range<T>) {
    put_range(out, value);
  } else if constexpr (OptionalLike<T>) {
    if (value.has_value()) {
      put_raw(out, "std::optional(");
      put_value(out, *value);
      put_raw(out, ")");
    } else {
      put_raw(out, "std::nullopt");
    }
  } else if constexpr (TupleLike<T>) {
    put_tuple(out, value, std::make_index_sequence<std::tuple_size<T>::value>());
  } else {
    put_unknown<T>(out);
  }
}

template <class T>
void put_erased(ValueText& out, const void* value) {
  put_value(out, *static_cast<const T*>(value));
}

template <class T>
Shown shown(const T& value) {
  return Shown{&put_erased<T>, &value};
}

}  // namespace runner::detail
