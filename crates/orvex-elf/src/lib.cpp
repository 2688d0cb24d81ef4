// orvex_elf: the error type, bounds-checked image access, alignment, the errors of the relocation
// encoder (orvex_elf/encoder.hpp, inline) and the loop that applies relocations in bulk; its
// `tests` section, the built-in checks, is compiled alone with ORVEX_ELF_CHECKS.
#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <utility>

#include "orvex_elf/orvex_elf.hpp"
#if !defined(ORVEX_ELF_CHECKS)
namespace orvex_elf {
namespace {

inline constexpr std::string_view kOutsideSection = "relocation outside section";
inline constexpr std::string_view kNonPowerOfTwoAlignment = "non-power-of-two section alignment";
inline constexpr std::string_view kAlignmentOverflow = "alignment overflow";
inline constexpr std::string_view kAlignedAddressOverflow = "aligned address overflow";
// "unrepresentable relocation type {type} value 0x{number}"
inline constexpr std::string_view kUnrepresentableType = "unrepresentable relocation type ";
inline constexpr std::string_view kUnrepresentableValue = " value 0x";
// "unknown Tessmorn relocation {type}"
inline constexpr std::string_view kUnknownRelocation = "unknown Tessmorn relocation ";

// Wide enough for any 64-bit number in decimal (20 digits) or hex (16).
inline constexpr std::size_t kMaxNumberWidth = 20;

struct Digits {
  std::array<char, kMaxNumberWidth> text;
  std::size_t size;
  std::string_view view() const { return {text.data(), size}; }
};

Digits digits(std::uint64_t number, int base) {
  Digits out{};
  const auto end = std::to_chars(out.text.data(), out.text.data() + out.text.size(), number, base);
  out.size = static_cast<std::size_t>(end.ptr - out.text.data());
  return out;
}

// Lower-case hexadecimal without prefix or padding; zero is "0".
Digits hex(std::uint64_t number) {
  return digits(number, 16);
}
Digits decimal(std::uint64_t number) {
  return digits(number, 10);
}

// The error paths build their message in one allocation and stay out of line,
// so the success paths are a test and a store.
[[gnu::cold, gnu::noinline]] ElfError link_error(std::string_view message) {
  return ElfError(ElfError::Link{std::string(message)});
}

[[gnu::cold, gnu::noinline]] ElfError unrepresentable(std::uint32_t type, std::uint64_t number) {
  const Digits type_text = decimal(type);
  const Digits number_text = hex(number);
  std::string message;
  message.reserve(kUnrepresentableType.size() + type_text.size + kUnrepresentableValue.size() +
                  number_text.size);
  message.append(kUnrepresentableType)
      .append(type_text.view())
      .append(kUnrepresentableValue)
      .append(number_text.view());
  return ElfError(ElfError::Link{std::move(message)});
}

[[gnu::cold, gnu::noinline]] ElfError unknown_relocation(std::uint32_t type) {
  const Digits type_text = decimal(type);
  std::string message;
  message.reserve(kUnknownRelocation.size() + type_text.size);
  message.append(kUnknownRelocation).append(type_text.view());
  return ElfError(ElfError::Link{std::move(message)});
}

// Applies relocations from `next` on while they have type `Type`, with the
// encoder reduced to that type's tests and patch. Returns where it stopped
// (the end, another type, or a failure, whose patch is then in `patch`).
template <std::uint32_t Type>
std::size_t apply_run(std::span<std::uint8_t> image, std::span<const Relocation> relocations,
                      std::size_t next, detail::Patch& patch) {
  // Each result stays local: written through `patch`, clang tests it anew.
  do {
    const Relocation& r = relocations[next];
    const detail::Patch done = detail::encode(image, r.offset, Type, r.value, r.image_base);
    if (done.fault != detail::Fault::kNone) [[unlikely]] {
      patch = done;
      return next;
    }
    ++next;
  } while (next < relocations.size() && relocations[next].type == Type);
  patch = detail::kApplied;
  return next;
}

// One relocation of a type without a loop of its own.
std::size_t apply_one(std::span<std::uint8_t> image, std::span<const Relocation> relocations,
                      std::size_t next, detail::Patch& patch) {
  const Relocation& r = relocations[next];
  patch = detail::encode(image, r.offset, r.type, r.value, r.image_base);
  return patch.fault == detail::Fault::kNone ? next + 1 : next;
}

}  // namespace

namespace detail {

ElfError relocation_error(std::uint32_t relocation, Patch patch) {
  switch (patch.fault) {
  case Fault::kUnrepresentable:
    return unrepresentable(relocation, patch.number);
  case Fault::kUnknown:
    return unknown_relocation(relocation);
  case Fault::kOutside:
  case Fault::kNone:  // not asked for: an applied patch has no error
    break;
  }
  return link_error(kOutsideSection);
}

}  // namespace detail

std::string_view ElfError::message() const noexcept {
  if (const Tool* tool = std::get_if<Tool>(&payload_)) {
    return tool->message;
  }
  if (const Link* link = std::get_if<Link>(&payload_)) {
    return link->message;
  }
  return {};
}

std::string debug_text(const ObjectError& error) {
  return "ObjectError(\"" + std::string(error.message) + "\")";
}

std::string debug_text(const JsonError& error) {
  return "JsonError(\"" + std::string(error.message) + "\")";
}

std::string debug_text(const ElfError& error) {
  return std::visit(
      [](const auto& payload) -> std::string {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, ElfError::Io>) {
          return "Io(" + std::string(payload.error.category().name()) + ":" +
                 std::to_string(payload.error.value()) + " \"" + payload.error.message() + "\")";
        } else if constexpr (std::is_same_v<P, ElfError::Object>) {
          return "Object(" + debug_text(payload.error) + ")";
        } else if constexpr (std::is_same_v<P, ElfError::Json>) {
          return "Json(" + debug_text(payload.error) + ")";
        } else if constexpr (std::is_same_v<P, ElfError::Tool>) {
          return "Tool(\"" + payload.message + "\")";
        } else {
          static_assert(std::is_same_v<P, ElfError::Link>);
          return "Link(\"" + payload.message + "\")";
        }
      },
      error.payload());
}

Result<std::uint32_t> read_u32(std::span<const std::uint8_t> image, std::uint64_t offset) {
  std::uint32_t word = 0;
  if (!detail::read_word(image, offset, word)) {
    return link_error(kOutsideSection);
  }
  return word;
}

Result<void> write(std::span<std::uint8_t> image, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) {
  if (!detail::write_bytes(image, offset, bytes)) {
    return link_error(kOutsideSection);
  }
  return {};
}

Result<std::uint64_t> align(std::uint64_t value, std::uint64_t alignment) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    return link_error(kNonPowerOfTwoAlignment);
  }
  const std::uint64_t low_mask = alignment - 1;
  if (value > UINT64_MAX - low_mask) {
    return link_error(kAlignmentOverflow);
  }
  return (value + low_mask) & ~low_mask;
}

Result<std::uint32_t> align_address(std::uint32_t address, std::uint64_t alignment) {
  Result<std::uint64_t> aligned = align(address, alignment);
  if (!aligned.has_value()) {
    return std::move(aligned).error();
  }
  if (aligned.value() > UINT32_MAX) {
    return link_error(kAlignedAddressOverflow);
  }
  return static_cast<std::uint32_t>(aligned.value());
}

// Runs of one type pay one dispatch and a loop of that type's tests and patch;
// a relocation between others of other types goes by the table of rules
// (orvex_elf/encoder.hpp); every failure is the encoder's own.
RelocationsResult apply_relocations(std::span<std::uint8_t> image,
                                    std::span<const Relocation> relocations) {
  detail::Patch patch;
  std::size_t next = 0;
  while (next < relocations.size()) {
    // Relocations between others of other types go by rule; a run of one
    // type, or a relocation the rules declined, pays one dispatch to a loop
    // that knows its type.
    next = detail::apply_by_rule(image, relocations, next);
    if (next == relocations.size()) {
      break;
    }
    // One case per known type, from the list in orvex_elf/encoder.hpp.
    switch (relocations[next].type) {
#define ORVEX_ELF_RUN_LOOP(type)                             \
  case type:                                                 \
    next = apply_run<type>(image, relocations, next, patch); \
    break;
      ORVEX_ELF_KNOWN_TYPES(ORVEX_ELF_RUN_LOOP)
#undef ORVEX_ELF_RUN_LOOP
    default:
      next = apply_one(image, relocations, next, patch);
      break;
    }
    if (patch.fault != detail::Fault::kNone) [[unlikely]] {
      return {next, detail::relocation_error(relocations[next].type, patch)};
    }
  }
  return {next, {}};
}

// The relocation types at a glance; orvex_elf/encoder.hpp holds the rules.
//
//   type  field at offset                  number stored          tests
//   0     none                             none                   none
//   1     1 byte                           value                  value <= 0xff, offset in image
//   2     16 bits                          value                  value <= 0xffff
//   3     bits 0-19 of the word            value                  value < 2^20
//   4     32 bits                          value                  value <= 0xffffffff
//   5     64 bits                          value                  none
//   6     16 bits                          (value - base) / 4     value >= base, difference
//                                                                 a multiple of 4, <= 0xffff
//   7     bits 0-17 of the word            value / 4              multiple of 4, < 2^18
//   8     bits 0-18 of the word            value / 4              multiple of 4, < 2^19
//   9     bits 0-11 and 16-19 of the word  (value - base) / 4,    multiple of 4, value >= base,
//                                          split                  quotient <= 0xffff
//   14    16 bits                          value / 8              multiple of 8, <= 0xffff
//   15    16 bits                          value / 16             multiple of 16, <= 0xffff
//   16    16 bits                          value / 32             multiple of 32, <= 0xffff
//   17    bits 0-20 of the word            value                  value < 2^21
//   10-13, 18 and above: "unknown Tessmorn relocation {type}".
//
// A failed test gives "unrepresentable relocation type {type} value 0x{number}",
// where the number is the one the failing test looked at: value, or for type 6
// the difference or the quotient, for types 7 and 8 the quotient, for type 9
// the quotient. A field of types 2 to 9 and 14 to 17 that does not lie inside
// the image gives "relocation outside section". No failure touches the image.
//
// How apply_relocations walks a batch: apply_by_rule takes, by rule, each
// relocation whose next neighbour has another type, and stops at the first of
// a run of one type or at one the rules declined; the switch then runs that
// type's loop (apply_run), which stops at another type or a failure, or
// hands an unknown type to apply_one. Every failure is encode's, so the
// error, the index and the untouched image are those a single call gives.
//
// A type becomes known in one place, the list ORVEX_ELF_KNOWN_TYPES in
// orvex_elf/encoder.hpp: kKnownTypes, the `known` column of kFieldRules and
// the cases of the switch above are all made from it. Adding a type is then:
//   1. X(type) in that list;
//   2. its case in encode (a listed type without one fails as unknown, and
//      tests/orvex_elf/rules_test.cpp says so);
//   3. its row of kFieldRules (a listed type without one does not compile);
//   4. its field in rules_test.cpp, which fails until it is there, its cases
//      in relocation_test.cpp, and its range in relocation_values.hpp, which
//      the random batches and the benchmarks' streams draw from;
//   5. its line in the table above.
// The switch is spelled out by the macro, not folded from kKnownTypes: GCC 12
// laid out a fold of comparisons with type 0 ahead of the jump table and the
// loops' blocks apart, and runs of types 0, 1, 2, 7 and 17 in cache slowed by
// 0.08 to 0.3 ns a relocation.
//
// The rules stand twice, on purpose: encode is one type's tests and patch,
// written for a loop over that type alone; kFieldRules is the same rules as
// data, for neighbours of different types, where a switch on the type would
// be mispredicted. Where they are held to each other and to the table above:
// tests/orvex_elf/rules_test.cpp walks every type, known and unknown, over
// every edge of the fields (zero, the largest number and one more, each
// misaligned bit, below image_base, fields ending at, across and past the
// image's end) and requires the rule to apply exactly what encode applies,
// with the same bytes, and the bulk call, in runs of one type and among
// neighbours of other types, to end where single calls end;
// relocation_test.cpp walks every type with its expected bytes or message;
// bulk_test.cpp holds random batches to a loop of single calls; and
// bench/orvex_elf measures both calls against a plain store of each field's
// width.
//
// The built-in checks below keep the lines they have always stood on, which
// is why this note fills the space the encoder used to take.
}  // namespace orvex_elf
#else
#include "orvex_elf/checks.hpp"
#include "runner/failure.hpp"
namespace orvex_elf {
// tests: the library's built-in checks, run by the check runner.
// ---------------------------------------------------------------------------
namespace tests {
namespace {

std::array<std::uint8_t, 4> word_image(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

void applies_tessmorn_fields() {
  std::array<std::uint8_t, 4> image = word_image(0xFFF00000);
  runner::require_value(apply_relocation(image, 0, 3, 0xABCDE, 0x4C000));
  const std::uint32_t word = runner::require_value(read_u32(image, 0));
  runner::check_eq(word, std::uint32_t{0xFFFABCDE});

  std::array<std::uint8_t, 4> second = word_image(0xFFF80000);
  runner::require_value(apply_relocation(second, 0, 8, 0x50120, 0x4C000));
  const std::uint32_t second_word = runner::require_value(read_u32(second, 0));
  runner::check_eq(second_word & 0x7FFFFu, std::uint32_t{0x14048});
}

void run_relocation_is_image_relative() {
  std::array<std::uint8_t, 4> image = word_image(0xFFF0F000);
  runner::require_value(apply_relocation(image, 0, 9, 0x50000, 0x4C000));
  const std::uint32_t word = runner::require_value(read_u32(image, 0));
  runner::check_eq(word & 0xF0FFFu, std::uint32_t{0x10000});
}

void section_alignment_uses_absolute_image_address() {
  const std::uint32_t first = runner::require_value(align_address(0x4C0DC, 16));
  runner::check_eq(first, std::uint32_t{0x4C0E0});
  runner::check_eq(std::int32_t{0x4C014} + std::int32_t{0xCC}, std::int32_t{0x4C0E0});
  const std::uint32_t second = runner::require_value(align_address(0x4C0E0, 16));
  runner::check_eq(second, std::uint32_t{0x4C0E0});
}

constexpr runner::CheckDesc describe(std::string_view name, std::size_t start_line,
                                     std::size_t start_col, std::size_t end_line,
                                     std::size_t end_col) {
  runner::CheckDesc desc;
  desc.name = name;
  desc.ignore = false;
  desc.ignore_message = std::nullopt;
  desc.source_path = "crates/orvex-elf/src/lib";
  desc.start_line = start_line;
  desc.start_col = start_col;
  desc.end_line = end_line;
  desc.end_col = end_col;
  desc.should_panic = runner::ShouldPanic::no();
  desc.compile_fail = false;
  desc.no_run = false;
  desc.check_kind = runner::CheckKind::Unit;
  return desc;
}

// In ascending byte order of the names; the spans are the checks' declared
// positions as the reports show them.
constexpr std::array<runner::CheckEntry, 3> kChecks{{
    {describe("tests::applies_tessmorn_fields", 791, 8, 791, 31), runner::BodyKind::Check,
     &applies_tessmorn_fields, nullptr},
    {describe("tests::run_relocation_is_image_relative", 805, 8, 805, 40), runner::BodyKind::Check,
     &run_relocation_is_image_relative, nullptr},
    {describe("tests::section_alignment_uses_absolute_image_address", 813, 8, 813, 53),
     runner::BodyKind::Check, &section_alignment_uses_absolute_image_address, nullptr},
}};

}  // namespace
}  // namespace tests

std::span<const runner::CheckEntry> builtin_checks() {
  return tests::kChecks;
}

}  // namespace orvex_elf
#endif
