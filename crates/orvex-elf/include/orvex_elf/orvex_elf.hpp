// orvex_elf: patches Tessmorn relocations into the byte image of a program,
// with bounds-checked image access and the alignment arithmetic that places
// sections. Every operation returns a value or an ElfError; none keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "orvex_elf/encoder.hpp"

namespace orvex_elf {

// The error value of the object-file reader: one fixed message, which must
// live in static storage.
struct ObjectError {
  std::string_view message;
  friend bool operator==(const ObjectError&, const ObjectError&) = default;
};

// The error value of the JSON reader and writer: one fixed message, which must
// live in static storage.
struct JsonError {
  std::string_view message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// `ObjectError("{message}")`.
[[nodiscard]] std::string debug_text(const ObjectError& error);
// `JsonError("{message}")`.
[[nodiscard]] std::string debug_text(const JsonError& error);

// The library's error: exactly one of five kinds, each owning its payload.
// Only Link is produced by this library; the others are carried for callers
// that read files, object files and JSON documents or run external tools.
class ElfError {
 public:
  enum class Kind { Io, Object, Json, Tool, Link };

  struct Io {
    std::error_code error;
  };
  struct Object {
    ObjectError error;
  };
  struct Json {
    JsonError error;
  };
  struct Tool {
    std::string message;
  };
  struct Link {
    std::string message;
  };
  using Payload = std::variant<Io, Object, Json, Tool, Link>;

  explicit ElfError(Io payload) : payload_(std::move(payload)) {}
  explicit ElfError(Object payload) : payload_(std::move(payload)) {}
  explicit ElfError(Json payload) : payload_(std::move(payload)) {}
  explicit ElfError(Tool payload) : payload_(std::move(payload)) {}
  explicit ElfError(Link payload) : payload_(std::move(payload)) {}

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(payload_.index()); }
  [[nodiscard]] const Payload& payload() const noexcept { return payload_; }
  // The message of a Tool or Link error; empty for the other kinds.
  [[nodiscard]] std::string_view message() const noexcept;

 private:
  Payload payload_;
};

// The kind's name and the payload's text in parentheses:
// `Link("relocation outside section")`, `Tool("...")`,
// `Object(ObjectError("..."))`, `Json(JsonError("..."))`, and for Io
// `Io({category}:{value} "{system text}")`, e.g. `Io(generic:2 "No such file or directory")`.
[[nodiscard]] std::string debug_text(const ElfError& error);

// A value of T or an ElfError. value() and error() require the matching state.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(ElfError error) : state_(std::in_place_index<1>, std::move(error)) {}

  [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  [[nodiscard]] ElfError& error() & { return std::get<1>(state_); }
  [[nodiscard]] const ElfError& error() const& { return std::get<1>(state_); }
  [[nodiscard]] ElfError&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, ElfError> state_;
};

// Success with nothing, or an ElfError.
template <>
class [[nodiscard]] Result<void> {
 public:
  // Sets only the empty flag: a success writes one byte, not the error's storage.
  Result() noexcept {}
  Result(ElfError error) : error_(std::move(error)) {}

  [[nodiscard]] bool has_value() const noexcept { return !error_.has_value(); }
  void value() const {
    if (error_.has_value()) {
      throw std::bad_variant_access();
    }
  }
  [[nodiscard]] ElfError& error() & { return error_.value(); }
  [[nodiscard]] const ElfError& error() const& { return error_.value(); }
  [[nodiscard]] ElfError&& error() && { return std::move(error_).value(); }

 private:
  std::optional<ElfError> error_;
};

// The little-endian 32-bit value in the four bytes at `offset`.
// Error: Link "relocation outside section" when those bytes are not all inside
// `image` (also when offset + 4 does not fit 64 bits).
[[nodiscard]] Result<std::uint32_t> read_u32(std::span<const std::uint8_t> image,
                                             std::uint64_t offset);

// Copies `bytes` into `image` from `offset` on.
// Error: Link "relocation outside section" when the range is not wholly inside
// `image` (also when its end does not fit 64 bits); the image is then unchanged.
[[nodiscard]] Result<void> write(std::span<std::uint8_t> image, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes);

// The smallest multiple of `alignment` not below `value`.
// Errors (Link): "non-power-of-two section alignment" when `alignment` is zero
// or has more than one bit set; "alignment overflow" when the result would not
// fit 64 bits.
[[nodiscard]] Result<std::uint64_t> align(std::uint64_t value, std::uint64_t alignment);

// The smallest multiple of `alignment` not below `address`, as an address.
// Errors (Link): "non-power-of-two section alignment"; "aligned address
// overflow" when the result exceeds 0xFFFFFFFF.
[[nodiscard]] Result<std::uint32_t> align_address(std::uint32_t address, std::uint64_t alignment);

// Encodes `value` into the field of type `relocation` at `offset`. Types 6 and
// 9 store the distance from `image_base` in 4-byte units. Errors (Link):
// "unrepresentable relocation type {type} value 0x{number}" when the number
// fails a test of its type (type 1 also when `offset` is not inside the
// image); "unknown Tessmorn relocation {type}" for types 10 to 13 and above
// 17; "relocation outside section" when the field is not inside the image.
// Success allocates nothing; on failure the image is unchanged.
[[nodiscard]] inline Result<void> apply_relocation(std::span<std::uint8_t> image,
                                                   std::uint64_t offset, std::uint32_t relocation,
                                                   std::uint64_t value, std::uint32_t image_base);

// One relocation of a batch: the inputs of apply_relocation apart from the image.
struct Relocation {
  std::uint64_t offset;
  std::uint64_t value;
  std::uint32_t type;
  std::uint32_t image_base;
};

// What apply_relocations did: it applied relocations[0, applied), and
// `result` is success (applied is then their number) or the error of
// relocations[applied].
struct [[nodiscard]] RelocationsResult {
  std::size_t applied = 0;
  Result<void> result;
};

// Applies `relocations` to `image` in order, each exactly as apply_relocation
// would, and stops at the first that fails: that one leaves the image
// unchanged, the ones before it stay applied, and its index comes back with
// the error apply_relocation gives for it. Success allocates nothing.
RelocationsResult apply_relocations(std::span<std::uint8_t> image,
                                    std::span<const Relocation> relocations);

// Implementation details follow.

namespace detail {
// The error of a relocation of type `relocation` whose patch ended in `patch`.
[[nodiscard, gnu::cold]] ElfError relocation_error(std::uint32_t relocation, Patch patch);
}  // namespace detail

// Always inline, so that a caller's loop pays for the encoder's tests and one
// store, not for a call; failures leave through the out-of-line error builder.
[[gnu::always_inline]] inline Result<void> apply_relocation(std::span<std::uint8_t> image,
                                                            std::uint64_t offset,
                                                            std::uint32_t relocation,
                                                            std::uint64_t value,
                                                            std::uint32_t image_base) {
  const detail::Patch patch = detail::encode(image, offset, relocation, value, image_base);
  if (patch.fault == detail::Fault::kNone) [[likely]] {
    return {};
  }
  return detail::relocation_error(relocation, patch);
}

}  // namespace orvex_elf
