#!/usr/bin/env python3
"""The layering check itself: it passes on the tree as it is, and fails on a copy of the tree
with each kind of bad include, naming the file.
Usage: check_layers_test.py <source root>
"""
import pathlib
import sys
import tempfile

sys.dont_write_bytecode = True  # the shared module is imported from the source tree: leave it clean
from source_check_support import changed_copy, run_check  # noqa: E402

# (what is wrong, file to change, line to add, text the report must hold)
CASES = [
    ("a Linux header from features", "zelkpush/features/show_event.cpp",
     '#include "zelkpush/platform/linux/internal/curl_transfer.h"', "zelkpush/features/show_event.cpp"),
    ("a Linux header from the platform interfaces", "zelkpush/platform/file_system.cpp",
     '#include "zelkpush/platform/linux/internal/linux_file_system.h"', "platform includes the higher"),
    ("a Linux header from the host", "zelkpush/host/service_host.cpp",
     '#include "zelkpush/platform/linux/internal/linux_file_system.h"', "only the Linux platform"),
    ("an OS header from base", "zelkpush/base/value.cpp", "#include <sys/stat.h>",
     "<sys/stat.h>"),
    ("a thread from base", "zelkpush/base/internal/json_text.cpp", "#include <thread>", "<thread>"),
    ("a file stream from features", "zelkpush/features/show_event.cpp", "#include <fstream>",
     "<fstream>"),
    ("a cache header from settings", "zelkpush/settings/common_params.cpp",
     '#include "zelkpush/cache/cache_config.h"', "settings includes the side layer cache"),
    ("a higher layer from base", "zelkpush/base/value.h",
     '#include "zelkpush/platform/file_system.h"', "base includes the higher layer platform"),
    ("an internal header from an installed one", "zelkpush/platform/transfer.h",
     '#include "zelkpush/platform/internal/uri_reference.h"', "an installed header includes"),
    ("the tool outside its device setup", "cli/main.cpp",
     '#include "zelkpush/platform/linux/internal/linux_file_system.h"', "cli/main.cpp"),
    ("the tool from the library", "zelkpush/entry/notification_service.cpp",
     '#include "cli/main.h"', "from outside the library"),
]


def main():
    source = pathlib.Path(sys.argv[1])
    script = source / "scripts" / "check-layers"
    failures = []
    clean = run_check(script, source)
    if clean.returncode != 0:
        failures.append(f"the tree as it is fails:\n{clean.stdout}")
    with tempfile.TemporaryDirectory() as scratch:
        for what, relative, line, expected in CASES:
            copy = changed_copy(source, scratch, ("zelkpush", "cli"), relative, line)
            if copy is None:
                failures.append(f"{what}: {relative} is gone; pick another file")
                continue
            result = run_check(script, copy)
            if result.returncode == 0 or expected not in result.stdout:
                failures.append(f"{what}: expected a failure naming '{expected}', got "
                                f"{result.returncode}:\n{result.stdout}")
    for failure in failures:
        print(failure)
    print(f"check-layers: {len(CASES) + 1 - len(failures)} of {len(CASES) + 1} cases as expected"
          if failures else f"check-layers: the clean tree and {len(CASES)} bad ones as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
