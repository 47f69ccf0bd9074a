#!/usr/bin/env python3
"""Lists the symbols that the given object files define at global
scope, or in a namespace that is neither ours (tolvar) nor one of the
libraries we build on, and fails if there is any: everything of ours lives
in namespace tolvar, except main and the entry points other code calls by a
fixed name.

    global_symbols.py --objects LIST   the object files LIST names, one a line
                                       as "TARGET<tab>PATH" (the build writes it)
    global_symbols.py FILE...          the object files given"""
import os
import re
import subprocess
import sys

# Scopes of the libraries we build on (C++ standard library, Qt, GoogleTest,
# Google Benchmark, Protocol Buffers, the C++ runtime) and our own.
FOREIGN_SCOPES = re.compile(
    r"^(tolvar|std|__gnu_cxx|__cxxabiv1|testing|benchmark|google|prometheus|Q\w*|QtPrivate|QtMetaTypePrivate|"
    r"QtMetaContainerPrivate|QtGlobalStatic|QHashPrivate|QtSharedPointer|QtPrivate\w*)::")
# Names fixed by others: the program entry, Qt's and the linker's, the fuzzer's,
# and protoc's tables of one .proto file, named after the file at global scope
# in the code it generates (descriptor_table_sparkplug_5fb_2eproto,
# TableStruct_sparkplug_5fb_2eproto::offsets; only tolvar-view has any).
# Qt's global operators on its own types (operator+(QString const&, char
# const*), operator+(char const*, QByteArray const&)), emitted where the
# compiler chose not to inline them.
QT_OPERATORS = re.compile(r"^operator\W+\((Q[A-Z]\w*|std::|(char|char16_t|QChar) const\*?, Q[A-Z]\w*)")
FIXED_NAMES = re.compile(
    r"^(main|q\w+|Q[A-Z]\w*|operator\s.*|DW\.ref\..*|__wrap_\w+|__real_\w+|LLVMFuzzer\w+|"
    r"_init|_fini|_start|_edata|_end|__bss_start|__data_start|data_start|__dso_handle|_IO_stdin_used|"
    r"__libc_csu_\w+|__TMC_END__|__gxx_personality_v0|descriptor_table_\w+|TableStruct_\w+::\w+)$")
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
    """files: (target, path) pairs; the target names where a symbol was found."""
    bad = set()
    missing = [f"{f} of {target}" for target, f in files if not os.path.exists(f)]
    if missing:
        print("not built (build every target before the check):", *missing, sep="\n  ")
        return 1
    for target, f in files:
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
            where = f.rsplit("/", 1)[-1] + (f" of {target}" if target else "")
            bad.add(f"{parts[2]}  ({where})")
    for b in sorted(bad):
        print("outside namespace tolvar:", b)
    return 1 if bad else 0


def object_files(args):
    """The (target, path) pairs the command line names."""
    if args[:1] != ["--objects"]:
        return [("", f) for f in args]
    if len(args) != 2:
        sys.exit("usage: global_symbols.py --objects LIST | FILE...")
    pairs = []
    with open(args[1]) as listing:
        for line in listing:
            target, _, path = line.rstrip("\n").partition("\t")
            if path:  # a target that compiles nothing has a line without a path
                pairs.append((target, path))
    return pairs


if __name__ == "__main__":
    files = object_files(sys.argv[1:])
    if not files:
        sys.exit("no object files to read: the list is empty")
    sys.exit(main(files))
