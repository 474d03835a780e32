#!/usr/bin/env python3
"""Cross-checks property lists with Python's plistlib for the C++ tests.

Each case in FOLDER is a file N.expr holding a Python expression of the expected value.
  check FOLDER: read N.bplist (written by the C++ writer) and compare it with the value.
  write FOLDER: write the value as N.py.bplist and N.py.xml (keys kept in their order).
Prints one line per case, "N ok" or "N mismatch: ...", and exits 0 only when all match.
"""
import datetime
import os
import plistlib
import sys


def strictly_equal(a, b):
    # bool is a subclass of int in Python; plistlib keeps them apart and so must we.
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a.keys()) == list(b.keys()) and all(strictly_equal(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(strictly_equal(x, y) for x, y in zip(a, b))
    return a == b


def cases(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith(".expr"):
            number = name[:-5]
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                yield number, eval(f.read(), {"datetime": datetime})


def main():
    mode, folder = sys.argv[1], sys.argv[2]
    ok = True
    for number, expected in cases(folder):
        base = os.path.join(folder, number)
        try:
            if mode == "check":
                with open(base + ".bplist", "rb") as f:
                    value = plistlib.load(f)
                if not strictly_equal(value, expected):
                    raise ValueError(f"read {value!r}, expected {expected!r}")
            else:
                with open(base + ".py.bplist", "wb") as f:
                    plistlib.dump(expected, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
                with open(base + ".py.xml", "wb") as f:
                    plistlib.dump(expected, f, fmt=plistlib.FMT_XML, sort_keys=False)
            print(number, "ok")
        except Exception as error:  # noqa: BLE001 - every failure is reported per case
            ok = False
            print(number, "mismatch:", error)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
