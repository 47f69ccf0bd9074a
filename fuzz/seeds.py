#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus (fuzz/corpus/): a few operation sequences
in the harness's input format, each a typical or awkward session."""
import math
import os
import struct
import sys

CREATE, RELEASE, FULL_SCALE, UPPER, LOWER, VALUES, REDRAW, CLEAR, CLICK, MENU, RESIZE, TIMER, COLOUR, GROUP, \
    UNITS, EMPTY, EVENTS = range(17)


def size(v):
    # The harness maps a word w to s = w / 8, then to s * |s| / 4096.
    s = int(math.copysign(math.sqrt(abs(v) * 4096), v))
    while int(s * abs(s) / 4096) != v:
        s += 1 if v > 0 else -1
    return struct.pack('<h', s * 8)


def special(i):  # a value from the harness's table of special values
    return bytes([0, i])


def small(v):  # v * 2.5
    return bytes([2, v & 0xFF])


def op(slot, code, *args):
    return bytes([slot, code]) + b''.join(args)


def create_panel(slot, w, h):
    return op(slot, CREATE, bytes([0]), size(w), size(h), size(0), size(0))


def create_window(slot, w, h):
    return op(slot, CREATE, bytes([1]), size(w), size(h))


def values(slot, *vals):
    return op(slot, VALUES, bytes([1, len(vals)]), *vals)


def click(slot, button, x, y):
    # coordinates as "anything" (4-byte integers)
    return op(slot, CLICK, bytes([button, 0]), bytes([0]), struct.pack('<i', x), bytes([0]), struct.pack('<i', y))


NAN, INF, NEG_INF, ZERO, NEG_ZERO = 0, 3, 4, 5, 6
FS200, U190, L170 = 21, 23, 24

SEEDS = {
    'demo-like': create_panel(0, 641, 345) + op(0, FULL_SCALE, special(FS200)) + op(0, LOWER, special(L170))
    + op(0, UPPER, special(U190)) + op(0, CLEAR) + values(0, *[small(i * 7) for i in range(32)])
    + op(0, MENU, bytes([1, 0])) + op(0, REDRAW) + click(0, 0, 120, 200) + op(0, REDRAW),
    'two-indicators': create_window(0, 600, 400) + create_panel(1, 641, 345) + op(0, FULL_SCALE, special(FS200))
    + op(1, FULL_SCALE, special(FS200)) + op(0, UPPER, special(U190)) + values(0, small(76), small(70))
    + values(1, small(10)) + op(0, MENU, bytes([2, 0])) + op(1, REDRAW) + op(0, RELEASE) + op(1, REDRAW),
    'non-numbers': create_panel(0, 600, 400) + op(0, FULL_SCALE, special(INF)) + op(0, UPPER, special(NAN))
    + values(0, special(NAN), special(INF), special(NEG_INF), special(NEG_ZERO)) + op(0, MENU, bytes([1, 0]))
    + click(0, 0, 72, 200) + op(0, REDRAW),
    'resize-tiny': create_panel(0, 600, 400) + values(0, small(10), small(20)) + op(0, REDRAW)
    + op(0, RESIZE, bytes([1]), size(3), size(-7)) + op(0, TIMER) + op(0, REDRAW) + click(0, 0, 72, 60),
    'shorter-array': create_panel(0, 600, 400) + values(0, *[small(40)] * 20) + op(0, REDRAW)
    + click(0, 0, 72 + 16 * 15, 200) + values(0, small(1)) + op(0, REDRAW) + op(0, EMPTY) + op(0, REDRAW),
    'unknown-tag': create_window(0, 380, 300) + op(0, MENU, bytes([2, 1]), struct.pack('<i', 7))
    + op(0, COLOUR, struct.pack('<i', -1), bytes([0])) + values(0, small(5)) + op(0, REDRAW),
}


def long_session():
    """64 operations on two indicators, both hosting modes, with long value
    arrays: a seed as long as a session the fuzzer should try, so that it
    need not grow one byte by byte from the short ones."""
    ops = [create_window(0, 600, 400), create_panel(1, 641, 345)]
    for slot in (0, 1):
        ops += [op(slot, FULL_SCALE, special(FS200)), op(slot, LOWER, special(L170)), op(slot, UPPER, special(U190))]
    round_ = 0
    while len(ops) < 62:
        slot = round_ % 2
        ops += [values(slot, *[small((i * 37 + round_ * 11) % 90) for i in range(40 + 20 * (round_ % 6))]),
                op(slot, MENU, bytes([1 + round_ % 3, 0])), op(slot, REDRAW),
                click(slot, round_ % 3, 72 + 16 * (round_ * 5 % 40), 150 + round_ * 3),
                op(slot, RESIZE, bytes([round_ % 2]), size(500 + 37 * round_), size(380 + 13 * round_)),
                op(slot, TIMER), op(slot, EVENTS)]
        if round_ % 4 == 3:
            ops += [op(slot, CLEAR), op(slot, EMPTY), op(slot, REDRAW)]
        round_ += 1
    ops = ops[:62] + [op(0, RELEASE), op(1, REDRAW)]
    return b''.join(ops)


SEEDS['long-session'] = long_session()

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus')
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
