#!/usr/bin/env python3
"""Times Python's plistlib on the ledger file the ledger benchmark writes, for the ratio.

Usage: ledger_plistlib.py [FILE]   (default: $VANTLE_LEDGER_FILE or /tmp/vantle-ledger-20000.plist)
Run build/<dir>/bench/vantle_ledger_bench first; it writes the file.
"""
import os
import plistlib
import sys
import timeit


def best_ms(function, repeat=7):
    return min(timeit.repeat(function, number=1, repeat=repeat)) * 1000


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("VANTLE_LEDGER_FILE", "/tmp/vantle-ledger-20000.plist")
    with open(path, "rb") as f:
        data = f.read()
    value = plistlib.loads(data)
    print(f"file: {path}, {len(data)} bytes, {len(value)} entries")
    print(f"plistlib decode: {best_ms(lambda: plistlib.loads(data)):.1f} ms")
    print(f"plistlib encode: {best_ms(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)):.1f} ms")
    same = plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False) == data
    print(f"plistlib writes the same bytes: {same}")


if __name__ == "__main__":
    main()
