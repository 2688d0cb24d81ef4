// Checks registered in one line. Each macro defines the check's function and
// registers its descriptor; the body follows the macro:
//
//   ORVEX_CHECK(adds) { ORVEX_ASSERT_EQ(2 + 2, 4); }                 // "adds"
//   ORVEX_CHECK_IN(geometry::area, unit_square) { ... }    // "geometry::area::unit_square"
//   ORVEX_CHECK(slow, runner::ignore("needs a network"), runner::integration()) { ... }
//   ORVEX_BENCH_IN(tests, sums) { b.iter([] { ... }); }               // runner::Bencher& b
//   ORVEX_CHECK_F(TempDir, writes) { ... }  // "TempDir::writes": the body is a member of a
//                                           // type derived from TempDir, built before it,
//                                           // destroyed after
//   ORVEX_CHECK_TABLE(parses, kRows, row) { ORVEX_EXPECT_EQ(parse(row.text), row.want); }
//   ORVEX_CHECK_TEMPLATE(sums, T, (int, long)) { ... }  // "sums::int", "sums::long"
//
// The name is the function's name, or the module path (the _IN forms) and
// the function's name joined by "::"; a fixture check has the fixture's name
// between them. runner::named("...") chooses it instead. The names are text
// only: what the macros define is generated, in a namespace orvex_checks
// opened where the macro stands, so a body sees that scope's names. A
// table-driven check registers one check per row of an array whose size is
// known at compile time, named "{name}::{row label}": the row's `name`
// member when it has one, else its index; a template check one per type of
// its list, named "{name}::{type as written}". Attributes after the function
// name, in any order: ignore(), ignore("why"), should_panic(),
// should_panic("expected text"), unit() (the default), integration(), doc(),
// named("..."), compile_fail(), no_run(), serial().
//
// The position recorded (source_path, start and end, one point) is the
// macro's, as the compiler gives it (runner/position.hpp): GCC gives the line
// and column of the macro's name, clang 14 those of its closing parenthesis. Registration is one
// constant node and one small static constructor per check; runner::registered_checks()
// (runner/main.hpp) sorts them into the table once, at the start of the run.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#include "runner/bencher.hpp"  // runner::Bencher, which an ORVEX_BENCH body uses
#include "runner/position.hpp"
#include "runner/section.hpp"  // ORVEX_SECTION, which a body may use
#include "runner/skip.hpp"     // ORVEX_SKIP

// Each executable and shared object's own handle, which the C++ runtime
// passes to its exit handlers when it unloads.
extern "C" void* __dso_handle;

namespace runner {

namespace detail {

// The descriptor fields a check's attributes set; runner::CheckDesc's
// values, in types that need no standard header.
struct CheckAttributes {
  bool ignore = false;
  const char* ignore_message = nullptr;  // nullptr: none given
  unsigned char should_panic = 0;        // 0 No, 1 Yes, 2 YesWithMessage
  const char* expected = nullptr;
  unsigned char kind = 0;  // runner::CheckKind: Unit, Integration, Doc, Unknown
  bool compile_fail = false;
  bool no_run = false;
  const char* name = nullptr;  // chosen by the user: replaces the derived one
  bool serial = false;
};

class Attribute {
 public:
  enum class What : unsigned char { Ignore, ShouldPanic, Kind, Name, CompileFail, NoRun, Serial };
  constexpr Attribute(What what, const char* text, unsigned char value = 0)
      : what_(what), text_(text), value_(value) {}

  constexpr void apply(CheckAttributes& to) const {
    switch (what_) {
    case What::Ignore:
      to.ignore = true;
      to.ignore_message = text_;
      return;
    case What::ShouldPanic:
      to.should_panic = text_ == nullptr ? 1 : 2;
      to.expected = text_;
      return;
    case What::Kind:
      to.kind = value_;
      return;
    case What::Name:
      to.name = text_;
      return;
    case What::CompileFail:
      to.compile_fail = true;
      return;
    case What::NoRun:
      to.no_run = true;
      return;
    case What::Serial:
      to.serial = true;
      return;
    }
  }

 private:
  What what_;
  const char* text_;
  unsigned char value_;
};

constexpr CheckAttributes attributes(std::initializer_list<Attribute> list) {
  CheckAttributes out;
  for (const Attribute& attribute : list) {
    attribute.apply(out);
  }
  return out;
}

// A label text, or {nullptr, 0}: the row's index stands in.
struct Label {
  const char* data;
  std::size_t size;
};

// The rows of a table-driven check: one body per row and the rows' labels;
// or the instances of a template check: one body per type and the list of
// types as written, "(int, std::string)", which labels them.
struct RowSet {
  std::size_t count;
  void (*const* bodies)();
  Label (*label)(std::size_t row);  // nullptr for a template check
  const char* type_list;            // nullptr for a table-driven check
};

// One registered check: constant data, linked into the process's list of
// registered checks by Enlist during static initialisation, and out of it
// again when its library is unloaded.
struct Registration {
  const char* name;
  const char* file;
  unsigned line;
  unsigned column;
  CheckAttributes attributes;
  void (*check)();
  void (*bench)(Bencher&);
  const RowSet* rows;   // a table-driven check: one check per row
  const void* library;  // the __dso_handle of the library it is in
  Registration* next;
  Registration* prev;
};

// Links `node` in; the first node of each library (executable or shared
// object) also has the library's unloading (dlclose, or the process's exit)
// take all of its nodes out of the list again, so that a table built later
// never points into an unloaded library.
struct Enlist {
  explicit Enlist(Registration& node) noexcept;
};

template <class Rows>
constexpr std::size_t row_count() {
  if constexpr (std::is_array_v<Rows>) {
    return std::extent_v<Rows>;
  } else {
    return std::tuple_size<Rows>::value;
  }
}

template <auto& kRows, auto kFn, std::size_t kRow>
void row_body() {
  kFn(kRows[kRow]);
}

template <auto& kRows>
Label row_label(std::size_t row) {
  const auto& value = kRows[row];
  if constexpr (requires {
                  value.name.data();
                  value.name.size();
                }) {
    return Label{value.name.data(), value.name.size()};
  } else if constexpr (requires { static_cast<const char*>(value.name); }) {
    const char* text = value.name;
    return Label{text, text == nullptr ? 0 : __builtin_strlen(text)};
  } else {
    return Label{nullptr, 0};
  }
}

// The last entry keeps the array from being empty for a table of no rows.
template <std::size_t kCount>
struct RowBodies {
  void (*bodies[kCount + 1])();
};

template <auto& kRows, auto kFn, std::size_t... kRow>
constexpr RowBodies<sizeof...(kRow)> make_row_bodies(std::index_sequence<kRow...>) {
  return {{&row_body<kRows, kFn, kRow>..., nullptr}};
}

template <auto& kRows>
inline constexpr std::size_t kRowCount = row_count<std::remove_cvref_t<decltype(kRows)>>();

template <auto& kRows, auto kFn>
inline constexpr RowBodies<kRowCount<kRows>> kRowBodies =
    make_row_bodies<kRows, kFn>(std::make_index_sequence<kRowCount<kRows>>());

template <auto& kRows, auto kFn>
inline constexpr RowSet kRowSet{kRowCount<kRows>, kRowBodies<kRows, kFn>.bodies, &row_label<kRows>,
                                nullptr};

// One body per type: `make` gives the instance of the check for a type.
template <class... Ts, class Make>
constexpr RowBodies<sizeof...(Ts)> type_bodies(Make make) {
  return {{make.template operator()<Ts>()..., nullptr}};
}

}  // namespace detail

// Attributes of a registered check.
constexpr detail::Attribute ignore(const char* message = nullptr) {
  return {detail::Attribute::What::Ignore, message};
}
constexpr detail::Attribute should_panic(const char* expected = nullptr) {
  return {detail::Attribute::What::ShouldPanic, expected};
}
constexpr detail::Attribute unit() {
  return {detail::Attribute::What::Kind, nullptr, 0};
}
constexpr detail::Attribute integration() {
  return {detail::Attribute::What::Kind, nullptr, 1};
}
constexpr detail::Attribute doc() {
  return {detail::Attribute::What::Kind, nullptr, 2};
}
constexpr detail::Attribute named(const char* name) {
  return {detail::Attribute::What::Name, name};
}
constexpr detail::Attribute compile_fail() {
  return {detail::Attribute::What::CompileFail, nullptr};
}
constexpr detail::Attribute no_run() {
  return {detail::Attribute::What::NoRun, nullptr};
}
// The check runs alone: it starts when no other check is running, and no
// other starts until it has ended (for checks that share a global: a
// locale, a singleton, a port).
constexpr detail::Attribute serial() {
  return {detail::Attribute::What::Serial, nullptr};
}

}  // namespace runner

// Every identifier a registration defines is generated (the check's name, a
// serial number) and lives in a namespace of its own, orvex_checks, opened
// where the macro stands: no user name (a function called like the check or
// like its module path, two fixtures' checks of one name) can clash with it,
// and a body sees the names of the scope the macro stands in. The name the
// reports show is only text.
#define ORVEX_DETAIL_ID(fn) ORVEX_DETAIL_CAT(fn##_orvex_check_, __COUNTER__)

#define ORVEX_DETAIL_REGISTER(id, name, check, bench, rows, ...)                     \
  static constinit ::runner::detail::Registration ORVEX_DETAIL_CAT(orvex_node_, id){ \
      name,                                                                          \
      __FILE__,                                                                      \
      __LINE__,                                                                      \
      unsigned(ORVEX_DETAIL_COLUMN()),                                               \
      ::runner::detail::attributes({__VA_ARGS__}),                                   \
      check,                                                                         \
      bench,                                                                         \
      rows,                                                                          \
      &__dso_handle,                                                                 \
      nullptr,                                                                       \
      nullptr};                                                                      \
  static const ::runner::detail::Enlist ORVEX_DETAIL_CAT(orvex_enlist_, id) {        \
    ORVEX_DETAIL_CAT(orvex_node_, id)                                                \
  }

#define ORVEX_DETAIL_CHECK(id, name, ...)                              \
  namespace orvex_checks {                                             \
  static void id();                                                    \
  ORVEX_DETAIL_REGISTER(id, name, &id, nullptr, nullptr, __VA_ARGS__); \
  }                                                                    \
  void orvex_checks::id()

#define ORVEX_DETAIL_BENCH(id, name, ...)                              \
  namespace orvex_checks {                                             \
  static void id(::runner::Bencher& b);                                \
  ORVEX_DETAIL_REGISTER(id, name, nullptr, &id, nullptr, __VA_ARGS__); \
  }                                                                    \
  void orvex_checks::id([[maybe_unused]] ::runner::Bencher& b)

#define ORVEX_CHECK(fn, ...) ORVEX_DETAIL_CHECK(ORVEX_DETAIL_ID(fn), #fn, __VA_ARGS__)
#define ORVEX_CHECK_IN(path, fn, ...) \
  ORVEX_DETAIL_CHECK(ORVEX_DETAIL_ID(fn), #path "::" #fn, __VA_ARGS__)
#define ORVEX_BENCH(fn, ...) ORVEX_DETAIL_BENCH(ORVEX_DETAIL_ID(fn), #fn, __VA_ARGS__)
#define ORVEX_BENCH_IN(path, fn, ...) \
  ORVEX_DETAIL_BENCH(ORVEX_DETAIL_ID(fn), #path "::" #fn, __VA_ARGS__)

namespace runner::detail {

// One part of a fixture check, on the fixture object.
using FixturePart = void (*)(void*);

// Runs `body`, then `tear_down` when given (also after a failing body, when
// an assertion that stops it is recorded on the check instead), then
// `destroy`, during which a stopping assertion (ORVEX_ASSERT_*) is recorded
// on the check and returns, since a destructor must not throw; the body's
// failure, if any, last.
void run_fixture_check(void* fixture, FixturePart body, FixturePart tear_down, FixturePart destroy);

template <class F>
void run_fixture() {
  alignas(F) unsigned char storage[sizeof(F)];
  F* fixture = ::new (static_cast<void*>(storage)) F;
  FixturePart tear_down = nullptr;
  if constexpr (requires(F & f) { f.tear_down(); }) {
    tear_down = [](void* f) { static_cast<F*>(f)->tear_down(); };
  }
  run_fixture_check(
      fixture, [](void* f) { static_cast<F*>(f)->orvex_body(); }, tear_down,
      [](void* f) { static_cast<F*>(f)->~F(); });
}

}  // namespace runner::detail

// The fixture is a default-constructible type; the body is a member function
// of a type derived from it, so its members are in scope. A public
// tear_down() of the fixture runs after the body, also when the body failed.
// The type is in an unnamed namespace: its member is defined in every file
// that registers a check.
#define ORVEX_DETAIL_CHECK_F(id, Fixture, name, ...)                  \
  namespace orvex_checks {                                            \
  namespace {                                                         \
  struct id : Fixture {                                               \
    void orvex_body();                                                \
  };                                                                  \
  }                                                                   \
  }                                                                   \
  ORVEX_DETAIL_CHECK(ORVEX_DETAIL_CAT(id, _run), name, __VA_ARGS__) { \
    ::runner::detail::run_fixture<id>();                              \
  }                                                                   \
  void orvex_checks::id::orvex_body()

#define ORVEX_CHECK_F(Fixture, fn, ...) \
  ORVEX_DETAIL_CHECK_F(ORVEX_DETAIL_ID(fn), Fixture, #Fixture "::" #fn, __VA_ARGS__)
#define ORVEX_CHECK_F_IN(path, Fixture, fn, ...) \
  ORVEX_DETAIL_CHECK_F(ORVEX_DETAIL_ID(fn), Fixture, #path "::" #Fixture "::" #fn, __VA_ARGS__)

#define ORVEX_DETAIL_ROW(rows) const ::std::remove_cvref_t<decltype((rows)[0])>&

#define ORVEX_DETAIL_CHECK_TABLE(id, name, rows, row, ...)                                   \
  namespace orvex_checks {                                                                   \
  static void id(ORVEX_DETAIL_ROW(rows) row);                                                \
  ORVEX_DETAIL_REGISTER(id, name, nullptr, nullptr, (&::runner::detail::kRowSet<rows, &id>), \
                        __VA_ARGS__);                                                        \
  }                                                                                          \
  void orvex_checks::id(ORVEX_DETAIL_ROW(rows) row)

// A template check: one check per type of the list, in parentheses, each
// named "{name}::{type as written}". The list is spelled out in the macro
// itself, not passed on, so that its commas stay inside it.
#define ORVEX_DETAIL_STRIP(...) __VA_ARGS__
#define ORVEX_DETAIL_CHECK_TEMPLATE(id, name, T, types, ...)                                     \
  namespace orvex_checks {                                                                       \
  template <class T>                                                                             \
  static void id();                                                                              \
  static constexpr auto ORVEX_DETAIL_CAT(id, _bodies) =                                          \
      ::runner::detail::type_bodies<ORVEX_DETAIL_STRIP types>(                                   \
          []<class OrvexType>() -> void (*)() { return &id<OrvexType>; });                       \
  static constexpr ::runner::detail::RowSet ORVEX_DETAIL_CAT(id, _types){                        \
      sizeof(ORVEX_DETAIL_CAT(id, _bodies).bodies) / sizeof(void (*)()) - 1,                     \
      ORVEX_DETAIL_CAT(id, _bodies).bodies, nullptr, #types};                                    \
  ORVEX_DETAIL_REGISTER(id, name, nullptr, nullptr, &ORVEX_DETAIL_CAT(id, _types), __VA_ARGS__); \
  }                                                                                              \
  template <class T>                                                                             \
  void orvex_checks::id()

#define ORVEX_CHECK_TEMPLATE(fn, T, types, ...) \
  ORVEX_DETAIL_CHECK_TEMPLATE(ORVEX_DETAIL_ID(fn), #fn, T, types, __VA_ARGS__)
#define ORVEX_CHECK_TEMPLATE_IN(path, fn, T, types, ...) \
  ORVEX_DETAIL_CHECK_TEMPLATE(ORVEX_DETAIL_ID(fn), #path "::" #fn, T, types, __VA_ARGS__)

#define ORVEX_CHECK_TABLE(fn, rows, row, ...) \
  ORVEX_DETAIL_CHECK_TABLE(ORVEX_DETAIL_ID(fn), #fn, rows, row, __VA_ARGS__)
#define ORVEX_CHECK_TABLE_IN(path, fn, rows, row, ...) \
  ORVEX_DETAIL_CHECK_TABLE(ORVEX_DETAIL_ID(fn), #path "::" #fn, rows, row, __VA_ARGS__)
