// Marks what the libraries export. They are built with hidden symbol
// visibility, so only the classes and functions marked here are seen by the
// programs that link them; on ELF the same mark serves both sides.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TOLVAR_EXPORT __attribute__((visibility("default")))
#else
#define TOLVAR_EXPORT
#endif
