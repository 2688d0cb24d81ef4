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
    # Failure notices print source positions relative to this repository.
    # Bazel compiles with paths relative to the execution root already; when
    # this repository is another project's dependency they start with its
    # folder under external/, named per Bazel release.
    "-ffile-prefix-map=external/checks/=",
    "-ffile-prefix-map=external/checks~/=",
    "-ffile-prefix-map=external/checks+/=",
]
