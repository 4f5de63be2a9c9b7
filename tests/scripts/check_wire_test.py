#!/usr/bin/env python3
"""The wire-key check itself: it passes on the tree as it is, fails on a copy of the tree with a
wire key written as a literal (naming the file and the constant), and lets a literal through
only on a line that says, with a reason, that it holds no wire key.
Usage: check_wire_test.py <source root>
"""
import pathlib
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: leave it clean
from source_check_support import changed_copy, run_check  # noqa: E402

FOLDERS = ("zelkpush", "cli", "mock_server")

# (what, file to change, lines to add, whether the check must fail, text its report must hold)
CASES = [
    ("a payload key in a library file", "zelkpush/features/show_event.cpp",
     'static const char* kKey = "rid64";', True,
     'zelkpush/features/show_event.cpp:'),
    ("a communication key names its namespace", "zelkpush/platform/notification_content.cpp",
     'static const char* kKey = "avatar_url";', True, "wire::avatar::kAvatarURL"),
    ("a settings key in the tool", "cli/main.cpp",
     'static const char* kKey = "kPushSDKAppGroupDeviceIDKey";', True,
     "cli/main.cpp:"),
    ("an answer key in the mock server", "mock_server/mock_answers.cpp",
     'static const char* kKey = "replace_title";', True, "mock_server/mock_answers.cpp:"),
    ("a key in a comment", "zelkpush/features/show_event.cpp", '// reads "rid64"', False,
     "each spelled only in"),
    ("a line that says it holds no key", "cli/main.cpp",
     'static const char* kOwn = "event";  // not a wire key: a field of the report', False,
     "each spelled only in"),
    ("the saying without a reason", "cli/main.cpp",
     'static const char* kOwn = "event";  // not a wire key:', True, "cli/main.cpp:"),
    ("the saying on the line above", "cli/main.cpp",
     '// not a wire key: a field of the report\nstatic const char* kOwn = "event";', True,
     "cli/main.cpp:"),
]


def main():
    source = pathlib.Path(sys.argv[1])
    script = source / "scripts" / "check-wire"
    failures = []
    clean = run_check(script, source)
    if clean.returncode != 0:
        failures.append(f"the tree as it is fails:\n{clean.stdout}")
    with tempfile.TemporaryDirectory() as scratch:
        for what, relative, lines, fails, expected in CASES:
            copy = changed_copy(source, scratch, FOLDERS, relative, lines)
            if copy is None:
                failures.append(f"{what}: {relative} is gone; pick another file")
                continue
            result = run_check(script, copy)
            if (result.returncode != 0) != fails or expected not in result.stdout:
                failures.append(f"{what}: expected {'a failure' if fails else 'a pass'} saying "
                                f"'{expected}', got {result.returncode}:\n{result.stdout}")
    for failure in failures:
        print(failure)
    print(f"check-wire: {len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases as expected"
          if failures else f"check-wire: the clean tree and {len(CASES)} changed ones as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
