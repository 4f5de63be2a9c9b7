#!/usr/bin/env python3
"""Property lists as an independent reader and writer (Python's plistlib) sees them, for the tests.

  plist_kinds.py write binary|xml PATH   writes every value kind the form can hold
  plist_kinds.py check binary|xml PATH   reads PATH and compares every kind written for that
                                         form, and "language" = "en"; prints each mismatch
  plist_kinds.py dump PATH               reads PATH and prints it as JSON (data as
                                         {"data": hex}, dates as {"date": ISO text}, UIDs as
                                         {"uid": n}); exits 1 when plistlib cannot read it
"""
import datetime
import json
import math
import plistlib
import sys


def kinds(form):
    table = {
        "date-distant-future": datetime.datetime(4001, 1, 1),
        "date-2100": datetime.datetime(2100, 1, 1),
        "date-1900": datetime.datetime(1900, 1, 1, 12, 30, 5),
        "date-year-1": datetime.datetime(1, 1, 1),
        "date-2038-after": datetime.datetime(2038, 1, 19, 3, 14, 8),
        "date-fraction": datetime.datetime(2024, 1, 1, 0, 0, 0, 500000),
        "text": "h\u00e9llo & <bye> \U0001F600 \u2028 ]]>",
        "text-cr": "line\r\nnext\rlast",
        "text-empty": "",
        "int-unsigned-max": 2**64 - 1,
        "int-signed-max": 2**63 - 1,
        "int-signed-min": -(2**63),
        "int-minus-one": -1,
        "int-small": 200,
        "int-zero": 0,
        "real": 0.1,
        "real-tiny": -2.5e-300,
        "real-whole": 3.0,
        "real-infinity": float("inf"),
        "real-minus-infinity": float("-inf"),
        "bool-true": True,
        "bool-false": False,
        "data": b"\x00\x01\xff",
        "data-empty": b"",
        "list": [1, "a", [], {}],
        "dict": {"inner": {"k": [True]}},
        "long-list": list(range(40)),
        "long-text": "x" * 300,
    }
    if form == "binary":
        # What XML cannot hold: texts with NUL and control characters, UIDs, a date's fraction.
        table["text-nul"] = "ab\x00cd"
        # The signed-in account id of the suite defaults.
        table["kPushSDKAppGroupEncryptedUserIDKey"] = "acct-ann\x00x"
        table["text-controls"] = "".join(chr(c) for c in range(0, 32))
        table["uid"] = plistlib.UID(7)
        table["uid-large"] = plistlib.UID(2**40)
        table["date-fraction"] = datetime.datetime(2024, 1, 1, 0, 0, 0, 500000)
        table["date-micro"] = datetime.datetime(2024, 6, 1, 12, 0, 0, 123456)
    else:
        # XML keeps whole seconds, and plistlib writes a carriage return as a line feed.
        table["date-fraction"] = datetime.datetime(2024, 1, 1)
        table["text-cr"] = "line\nnext\nlast"
    return table


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a):
        return math.isnan(b)
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def as_json(value):
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, list):
        return [as_json(v) for v in value]
    if isinstance(value, bytes):
        return {"data": value.hex()}
    if isinstance(value, datetime.datetime):
        return {"date": value.isoformat()}
    if isinstance(value, plistlib.UID):
        return {"uid": value.data}
    return value


def main(argv):
    if argv[1] == "write":
        form = plistlib.FMT_BINARY if argv[2] == "binary" else plistlib.FMT_XML
        with open(argv[3], "wb") as out:
            plistlib.dump(kinds(argv[2]), out, fmt=form)
        return 0
    if argv[1] == "check":
        with open(argv[3], "rb") as stored:
            read = plistlib.load(stored)
        expected = kinds(argv[2])
        expected["language"] = "en"
        bad = 0
        for key, value in expected.items():
            if key not in read or not same(value, read[key]):
                print(f"{key}: expected {value!r}, read {read.get(key)!r}")
                bad += 1
        for key in read.keys() - expected.keys():
            print(f"{key}: not expected")
            bad += 1
        return 1 if bad else 0
    if argv[1] == "dump":
        try:
            with open(argv[2], "rb") as stored:
                read = plistlib.load(stored)
        except Exception as error:  # any refusal is the answer
            print(f"plistlib cannot read it: {error}", file=sys.stderr)
            return 1
        print(json.dumps(as_json(read)))
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
