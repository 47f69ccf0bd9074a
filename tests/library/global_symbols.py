#!/usr/bin/env python3
"""Lists the symbols that the given object files define at global
scope, or in a namespace that is neither ours (tolvar) nor one of the
libraries we build on, and fails if there is any: everything of ours lives
in namespace tolvar, except main and the entry points other code calls by a
fixed name."""
import re
import subprocess
import sys

# Scopes of the libraries we build on (C++ standard library, Qt, GoogleTest,
# Google Benchmark, the C++ runtime) and our own.
FOREIGN_SCOPES = re.compile(
    r"^(tolvar|std|__gnu_cxx|__cxxabiv1|testing|benchmark|Q\w*|QtPrivate|QtMetaTypePrivate|"
    r"QtMetaContainerPrivate|QtGlobalStatic|QHashPrivate|QtSharedPointer|QtPrivate\w*)::")
# Names fixed by others: the program entry, Qt's and the linker's, the fuzzer's.
# Qt's global operators on its own types (operator+(QString const&, char
# const*)), emitted where the compiler chose not to inline them.
QT_OPERATORS = re.compile(r"^operator\W+\((Q[A-Z]\w*|std::)")
FIXED_NAMES = re.compile(
    r"^(main|q\w+|Q[A-Z]\w*|operator\s.*|DW\.ref\..*|__wrap_\w+|__real_\w+|LLVMFuzzer\w+|"
    r"_init|_fini|_start|_edata|_end|__bss_start|__data_start|data_start|__dso_handle|_IO_stdin_used|"
    r"__libc_csu_\w+|__TMC_END__|__gxx_personality_v0)$")
PREFIXES = ("typeinfo name for ", "typeinfo for ", "vtable for ", "VTT for ", "guard variable for ",
            "non-virtual thunk to ", "virtual thunk to ", "construction vtable for ",
            "TLS init function for ", "TLS wrapper function for ")


def strip_templates(name):
    out, depth = [], 0
    for ch in name:
        if ch == "<":
            depth += 1
        elif ch == ">":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out)


def qualified_name(symbol):
    for p in PREFIXES:
        if symbol.startswith(p):
            symbol = symbol[len(p):]
    # A deduced return type that nm spells first: "decltype(auto) std::__do_visit<...>(...)".
    if symbol.startswith("decltype(auto) "):
        symbol = symbol[len("decltype(auto) "):]
    if symbol.startswith("operator"):
        return symbol
    name = strip_templates(symbol.split("(")[0] if "(" in symbol else symbol)
    return name.split()[-1] if name.split() else name


def main(files):
    bad = set()
    for f in files:
        out = subprocess.run(["nm", "-C", "--defined-only", "-g", f], capture_output=True, text=True, check=True)
        for line in out.stdout.splitlines():
            parts = line.split(None, 2)
            if len(parts) < 3 or parts[1] in ("U", "w", "v"):
                continue
            if parts[2].startswith(("__odr_asan", "__asan_", "__tsan_", "__ubsan_", "__sancov_")):
                continue  # put there by a sanitizer, one per global of ours or its own
            if parts[2].startswith("_Z"):
                continue  # a foreign template instantiation nm cannot demangle
            if re.search(r"(^|\s)(std|__gnu_cxx)::operator", parts[2]):
                continue  # the library's own operators, with a return type nm spells first
            name = qualified_name(parts[2])
            if FOREIGN_SCOPES.match(name) or FIXED_NAMES.match(name) or QT_OPERATORS.match(name) or "(anonymous namespace)" in name:
                continue
            bad.add(f"{parts[2]}  ({f.rsplit('/', 1)[-1]})")
    for b in sorted(bad):
        print("outside namespace tolvar:", b)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
