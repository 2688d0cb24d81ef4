// orvex_elf: the error type, bounds-checked image access, alignment and the Tessmorn relocation
// encoder; its `tests` section, the built-in checks, is compiled alone with ORVEX_ELF_CHECKS.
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

// True when `length` bytes from `offset` lie inside `image_size` bytes,
// written so that no sum can wrap.
constexpr bool range_inside(std::uint64_t image_size, std::uint64_t offset, std::uint64_t length) {
  return offset <= image_size && length <= image_size - offset;
}

// The bodies of read_u32 and write. The encoder uses them directly, kept
// inline, so that a patch compiles to a test, one load and one store; an
// outside field makes both report through the same message.
[[gnu::always_inline]] inline bool read_word(std::span<const std::uint8_t> image,
                                             std::uint64_t offset, std::uint32_t& word) {
  if (!range_inside(image.size(), offset, 4)) [[unlikely]] {
    return false;
  }
  const std::uint8_t* field = image.data() + offset;
  word = static_cast<std::uint32_t>(field[0]) | static_cast<std::uint32_t>(field[1]) << 8 |
         static_cast<std::uint32_t>(field[2]) << 16 | static_cast<std::uint32_t>(field[3]) << 24;
  return true;
}

[[gnu::always_inline]] inline bool write_bytes(std::span<std::uint8_t> image, std::uint64_t offset,
                                               std::span<const std::uint8_t> bytes) {
  if (!range_inside(image.size(), offset, bytes.size())) [[unlikely]] {
    return false;
  }
  // An empty image may have no storage at all; copy nothing then. `bytes` may
  // view the image itself, so the copy must allow overlap.
  if (!bytes.empty()) {
    std::memmove(image.data() + offset, bytes.data(), bytes.size());
  }
  return true;
}

// Stores the low N bytes of `number` little-endian.
template <std::size_t N>
[[gnu::always_inline]] inline Result<void> store_le(std::span<std::uint8_t> image,
                                                    std::uint64_t offset, std::uint64_t number) {
  const auto bytes = [number]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::uint8_t, N>{static_cast<std::uint8_t>(number >> (8 * I))...};
  }
  (std::make_index_sequence<N>{});
  if (!write_bytes(image, offset, bytes)) [[unlikely]] {
    return link_error(kOutsideSection);
  }
  return {};
}

// Replaces the bits of `mask` in the 32-bit word at `offset` with `field`.
[[gnu::always_inline]] inline Result<void> insert_field(std::span<std::uint8_t> image,
                                                        std::uint64_t offset, std::uint32_t mask,
                                                        std::uint32_t field) {
  std::uint32_t current = 0;
  if (!read_word(image, offset, current)) [[unlikely]] {
    return link_error(kOutsideSection);
  }
  return store_le<4>(image, offset, (current & ~mask) | field);
}

// 16-bit field holding number >> shift; the low `shift` bits must be clear.
[[gnu::always_inline]] inline Result<void> scaled_u16(std::span<std::uint8_t> image,
                                                      std::uint64_t offset, std::uint32_t type,
                                                      std::uint64_t number, unsigned shift) {
  const std::uint64_t low_bits = (std::uint64_t{1} << shift) - 1;
  if ((number & low_bits) != 0) [[unlikely]] {
    return unrepresentable(type, number);
  }
  number >>= shift;
  if (number > 0xFFFF) [[unlikely]] {
    return unrepresentable(type, number);
  }
  return store_le<2>(image, offset, number);
}

// The low `bits` bits of the word at `offset` hold `number`.
[[gnu::always_inline]] inline Result<void> low_bits_field(std::span<std::uint8_t> image,
                                                          std::uint64_t offset, std::uint32_t type,
                                                          std::uint64_t number, unsigned bits) {
  if (number >= (std::uint64_t{1} << bits)) [[unlikely]] {
    return unrepresentable(type, number);
  }
  const std::uint32_t mask = static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1);
  return insert_field(image, offset, mask, static_cast<std::uint32_t>(number));
}

}  // namespace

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
  if (!read_word(image, offset, word)) {
    return link_error(kOutsideSection);
  }
  return word;
}

Result<void> write(std::span<std::uint8_t> image, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) {
  if (!write_bytes(image, offset, bytes)) {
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

Result<void> apply_relocation(std::span<std::uint8_t> image, std::uint64_t offset,
                              std::uint32_t relocation, std::uint64_t value,
                              std::uint32_t image_base) {
  switch (relocation) {
  case 0:
    return {};
  case 1:
    // Type 1 tests its own bounds and stores its byte directly.
    if (value > 0xFF || offset >= image.size()) [[unlikely]] {
      return unrepresentable(relocation, value);
    }
    image[offset] = static_cast<std::uint8_t>(value);
    return {};
  case 2:
    return scaled_u16(image, offset, relocation, value, 0);
  case 3:
    return low_bits_field(image, offset, relocation, value, 20);
  case 4:
    if (value > 0xFFFFFFFF) [[unlikely]] {
      return unrepresentable(relocation, value);
    }
    return store_le<4>(image, offset, value);
  case 5:
    return store_le<8>(image, offset, value);
  case 6:
    if (value < image_base) [[unlikely]] {
      return unrepresentable(relocation, value);
    }
    return scaled_u16(image, offset, relocation, value - image_base, 2);
  case 7:
  case 8: {
    if ((value & 3) != 0) [[unlikely]] {
      return unrepresentable(relocation, value);
    }
    return low_bits_field(image, offset, relocation, value >> 2, relocation == 7 ? 18 : 19);
  }
  case 9: {
    // Type 9 tests alignment on the absolute value, before image_base is
    // subtracted; the shift then drops any remainder of the difference.
    if ((value & 3) != 0 || value < image_base) [[unlikely]] {
      return unrepresentable(relocation, value);
    }
    const std::uint64_t number = (value - image_base) >> 2;
    if (number > 0xFFFF) [[unlikely]] {
      return unrepresentable(relocation, number);
    }
    const std::uint32_t split =
        static_cast<std::uint32_t>((number & 0xF000) << 4 | (number & 0x0FFF));
    return insert_field(image, offset, 0x000F0FFF, split);
  }
  case 14:
    return scaled_u16(image, offset, relocation, value, 3);
  case 15:
    return scaled_u16(image, offset, relocation, value, 4);
  case 16:
    return scaled_u16(image, offset, relocation, value, 5);
  case 17:
    return low_bits_field(image, offset, relocation, value, 21);
  default:
    // 10 to 13 and everything above 17.
    return unknown_relocation(relocation);
  }
}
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
