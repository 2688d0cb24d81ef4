// The column of a macro's use, from the compiler's source-location builtin,
// as runner::SourceLocation takes it: std::source_location where the standard
// library has it (GCC: the column of the macro's name), __builtin_COLUMN()
// otherwise (clang 14: the column of its closing parenthesis); and the
// pasting of the identifiers macros generate.
#pragma once

#if __has_include(<source_location>)
#include <source_location>
#endif

#if defined(__cpp_lib_source_location)
#define ORVEX_DETAIL_COLUMN() ::std::source_location::current().column()
#else
#define ORVEX_DETAIL_COLUMN() __builtin_COLUMN()
#endif

#define ORVEX_DETAIL_CAT2(a, b) a##b
#define ORVEX_DETAIL_CAT(a, b) ORVEX_DETAIL_CAT2(a, b)
