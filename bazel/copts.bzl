"""Compiler options of every target of this repository."""

# The language level and the warnings of the CMake build; -Werror comes from
# the command line (--copt=-Werror) in CI, as ORVEX_WERROR does there.
ORVEX_COPTS = [
    "-std=c++20",
    "-Wall",
    "-Wextra",
    "-Wpedantic",
    "-Wconversion",
    "-Wsign-conversion",
    "-Wshadow",
    "-Wold-style-cast",
    "-Wnon-virtual-dtor",
]
