// How assertions show values: one row per kind of value, the whole text.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "runner/model/show_text.hpp"

namespace show_test {
// Has a stream operator, so its own text is expected. Opaque below has none and comes out as a
// placeholder that names the type.
struct Streamed {
  int id;
};
std::ostream& operator<<(std::ostream& os, const Streamed& s) {
  return os << "Streamed#" << s.id;
}
struct Opaque {
  int x;
};
// The underlying type is a character type and 65 is the code of 'A', so this catches an enum value
// being printed as a character instead of a number.
enum class Colour : unsigned char { Red = 65 };
// An unscoped enum with a negative value, to check that the sign survives the conversion to a
// number.
enum Plain { kMinus = -3 };
enum class Named { A };
// With an operator of its own the enum is shown by that text and not by its value, which would be
// 0.
std::ostream& operator<<(std::ostream& os, Named) {
  return os << "Named::A";
}
// Only its address is used, to get a function pointer that is not null.
int free_function(int x) {
  return x;
}
}  // namespace show_test

namespace {

// Takes the value by reference to const so that arrays arrive as arrays: a by-value parameter
// would turn them into pointers and lose their length.
template <class T>
std::string show(const T& value) {
  return runner::detail::show_text(runner::detail::shown(value));
}

// Both texts are plain strings, so every show() call has finished by the time the table is built
// and the loop only compares.
struct ShowCase {
  std::string_view name;
  std::string got;
  std::string want;
};

// One row per kind of value. To cover a new kind, add a row with the complete expected text,
// quotes and prefixes included.
TEST(Show, EachKindOfValue) {
  // Null pointers that still carry a pointed-to type, as opposed to the literal nullptr, which has
  // its own row.
  const char* null_text = nullptr;
  const int* null_pointer = nullptr;
  // Has a NUL in the middle and none at the end. The expected text is "ab", so showing must stop
  // at the first NUL and must not count on one after the last element.
  const char chars[] = {'a', 'b', '\0', 'c'};
  // Strings with an embedded NUL are built with an explicit length, or the constructor would stop
  // at the NUL. Valid UTF-8 is kept, while a byte that starts no complete sequence is escaped in
  // octal: 0xC3 before "(" gives \303. Floating-point values use the fewest digits that read back
  // as the same value, so 0.1 + 0.2 differs from 0.3. For the function pointer only the 0x prefix
  // is compared, since the address varies.
  const ShowCase cases[] = {
      {"bool", show(true), "true"},
      {"int", show(-42), "-42"},
      {"int64_min", show(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {"uint64_max", show(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {"uint8_is_a_number", show(std::uint8_t{200}), "200"},
      {"signed_char_is_a_number", show(static_cast<signed char>(-5)), "-5"},
      {"double_shortest", show(0.1 + 0.2), "0.30000000000000004"},
      {"double_round", show(0.3), "0.3"},
      {"double_integral", show(1.0), "1"},
      {"double_large", show(1e300), "1e+300"},
      {"float_shortest", show(0.1f), "0.1"},
      {"long_double", show(0.5L), "0.5"},
      {"infinity", show(-std::numeric_limits<double>::infinity()), "-inf"},
      {"nan", show(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {"char", show('a'), "'a'"},
      {"char_quote", show('\''), "'\\''"},
      {"char_double_quote", show('"'), "'\"'"},
      {"char_newline", show('\n'), "'\\n'"},
      {"char_nul", show('\0'), "'\\000'"},
      {"char_high_byte", show(static_cast<char>(0xFF)), "'\\377'"},
      {"char8", show(u8'x'), "u8'x'"},
      {"char16", show(u'\u00e9'), "u'\u00e9'"},
      {"char32_emoji", show(U'\U0001F600'), "U'\U0001F600'"},
      {"char32_c1_control", show(U'\u0085'), "U'\\u0085'"},
      {"char16_lone_surrogate", show(static_cast<char16_t>(0xD800)), "u'\\xd800'"},
      {"wchar", show(L'z'), "L'z'"},
      {"string", show(std::string("say \"hi\"\n")), "\"say \\\"hi\\\"\\n\""},
      {"string_backslash_tab", show(std::string("a\\b\tc\r")), "\"a\\\\b\\tc\\r\""},
      {"string_controls", show(std::string("\x01\x7f", 2)), "\"\\001\\177\""},
      {"string_embedded_nul", show(std::string("a\0b", 3)), "\"a\\000b\""},
      {"string_utf8_kept", show(std::string("gr\xC3\xBC\xC3\x9F")), "\"gr\xC3\xBC\xC3\x9F\""},
      {"string_invalid_utf8_escaped", show(std::string("\xC3(\xFF")), "\"\\303(\\377\""},
      {"string_truncated_utf8", show(std::string("\xE2\x82")), "\"\\342\\202\""},
      {"string_view", show(std::string_view("view")), "\"view\""},
      {"c_string", show("literal"), "\"literal\""},
      {"char_array_stops_at_nul", show(chars), "\"ab\""},
      {"char_pointer", show(static_cast<const char*>("ptr")), "\"ptr\""},
      {"null_char_pointer", show(null_text), "nullptr"},
      {"u16string", show(std::u16string(u"\u00e9\U0001F600\n")), "u\"\u00e9\U0001F600\\n\""},
      {"u32string", show(std::u32string(U"x")), "U\"x\""},
      {"wstring", show(std::wstring(L"w")), "L\"w\""},
      {"u8string", show(std::u8string(u8"\u00e9")), "u8\"\u00e9\""},
      {"nullptr", show(nullptr), "nullptr"},
      {"null_pointer", show(null_pointer), "nullptr"},
      {"pointer", show(reinterpret_cast<const int*>(static_cast<std::uintptr_t>(0x1234))),
       "0x1234"},
      {"function_pointer_is_an_address", show(&show_test::free_function).substr(0, 2), "0x"},
      {"enum_class_by_value", show(show_test::Colour::Red), "65"},
      {"plain_enum_by_value", show(show_test::kMinus), "-3"},
      {"enum_with_operator", show(show_test::Named::A), "Named::A"},
      {"byte", show(std::byte{7}), "7"},
      {"streamed", show(show_test::Streamed{4}), "Streamed#4"},
      {"opaque", show(show_test::Opaque{1}), "<unprintable show_test::Opaque>"},
      {"optional_empty", show(std::optional<int>()), "std::nullopt"},
      {"optional_value", show(std::optional<std::string>("s")), "std::optional(\"s\")"},
      {"pair", show(std::pair(1, 'c')), "{1, 'c'}"},
      {"tuple", show(std::tuple(1, 2.5, std::string("t"))), "{1, 2.5, \"t\"}"},
      {"empty_tuple", show(std::tuple<>()), "{}"},
      {"vector", show(std::vector<int>{1, 2, 3}), "{1, 2, 3}"},
      {"empty_vector", show(std::vector<int>{}), "{}"},
      {"nested", show(std::vector<std::vector<int>>{{1}, {}}), "{{1}, {}}"},
      {"map", show(std::map<int, std::string>{{1, "a"}, {2, "b"}}), "{{1, \"a\"}, {2, \"b\"}}"},
      {"array", show(std::array<int, 2>{7, 8}), "{7, 8}"},
      {"c_array", show(std::to_array({1.5, 2.0})), "{1.5, 2}"},
      {"vector_of_opaque", show(std::vector<show_test::Opaque>{{1}}),
       "{<unprintable show_test::Opaque>}"},
      {"long_range_cut", show(std::vector<int>(40, 0)),
       "{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
       "0, 0, 0, ...}"},
      {"vector_bool", show(std::vector<bool>{true, false}), "{true, false}"},
  };
  for (const ShowCase& c : cases) {
    // A mismatch does not stop the loop, so the trace is what tells the failing rows apart.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

// std::to_array in the table above yields a std::array, so this is where a built-in array of
// numbers is shown.
TEST(Show, CArrayOfNumbers) {
  const int values[] = {3, 4};
  EXPECT_EQ(show(values), "{3, 4}");
}

// The two bracketed inputs follow the forms in which GCC ("with T =") and Clang ("T =") spell a
// template's signature.
TEST(Show, TypeInSignature) {
  EXPECT_EQ(runner::detail::type_in_signature("void f() [with T = ns::Foo<int, 3>]"),
            "ns::Foo<int, 3>");
  // The type itself ends in a bracket, so only the last one may be dropped: cutting at the first
  // "]" would give "int [3".
  EXPECT_EQ(runner::detail::type_in_signature("void f() [T = int [3]]"), "int [3]");
  // Text without the expected brackets is returned whole, so an unfamiliar format still gives
  // something to show.
  EXPECT_EQ(runner::detail::type_in_signature("no brackets"), "no brackets");
}

}  // namespace
