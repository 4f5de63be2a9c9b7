#!/usr/bin/env python3
"""Validates real `zelkpush run --json` outputs against docs/run-output.schema.json, and the
records of a batch run (several payloads and a JSON Lines input with a bad line) against
docs/run-batch.schema.json beside it.

Runs the tool on every sample payload (with --mock) and on pushes that make each step end in each
status: no extension, a background push, an attachment answered 404, an HTML page served as a
picture, a stalled download cut by the time limit, no push host, localisation keys with and
without a table, a revoke push, a named sound that is not there, the log written twice for pushes
without "rid". A local HTTP server on 127.0.0.1 serves the faulty media.

usage: run_output_schema_test.py ZELKPUSH SCHEMA EXAMPLES_DIR
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading

import jsonschema
import referencing


class Media(http.server.BaseHTTPRequestHandler):
    stop = threading.Event()

    def do_GET(self):  # noqa: N802 (the handler's name is http.server's)
        if self.path.startswith("/stall"):
            Media.stop.wait()
            return
        if self.path == "/y.jpg":
            self.answer(200, "image/jpeg", b"<html>Not Found</html>")
        else:
            self.answer(404, "text/plain", b"no such file")

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def alert(extra=None, aps_extra=None):
    aps = {"alert": {"title": "T", "body": "B"}, "mutable-content": 1}
    aps.update(aps_extra or {})
    payload = {"aps": aps}
    payload.update(extra or {})
    return payload


def main():
    tool, schema_path, examples = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    with open(os.path.join(os.path.dirname(schema_path), "run-batch.schema.json"),
              encoding="utf-8") as f:
        batch_schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(batch_schema)
    registry = referencing.Registry().with_resources(
        [(s["$id"], referencing.Resource.from_contents(s)) for s in (schema, batch_schema)])
    batch_validator = jsonschema.Draft202012Validator(batch_schema, registry=registry)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Media)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    media = "http://127.0.0.1:%d" % server.server_address[1]

    failures = []
    with tempfile.TemporaryDirectory(prefix="zelk-schema-") as work:
        home = os.path.join(work, "device")
        strings = os.path.join(work, "Localizable.strings")
        with open(strings, "w", encoding="utf-8") as f:
            f.write('"GREETING" = "Hello %@";\n')

        def run(name, payload, extra=(), status=None):
            path = os.path.join(work, name + ".json")
            if isinstance(payload, str):
                path = payload
            else:
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(payload, f)
            done = subprocess.run([tool, "run", "--json", "--home", home, *extra, path],
                                  capture_output=True, text=True, timeout=120)
            if status is not None and done.returncode != status:
                failures.append("%s: exit %d, expected %d: %s" %
                                (name, done.returncode, status, done.stderr))
            try:
                output = json.loads(done.stdout)
            except json.JSONDecodeError as error:
                failures.append("%s: no JSON (%s): %r" % (name, error, done.stdout[:200]))
                return None
            for error in validator.iter_errors(output):
                where = "/".join(str(part) for part in error.absolute_path)
                failures.append("%s: /%s: %s" % (name, where, error.message))
            return output

        payloads = os.path.join(examples, "payloads")
        for sample in sorted(os.listdir(payloads)):
            run("sample " + sample, os.path.join(payloads, sample), ["--mock"], 0)
        run("background", {"aps": {"content-available": 1}}, ["--mock"], 1)
        run("no aps", {"rid64": "1"}, ["--mock"], 1)
        run("attachment 404", alert({"attachment": media + "/missing.png"}), ["--mock"], 0)
        run("page as picture", alert({"attachment": media + "/y.jpg"}), ["--mock"], 0)
        run("stalled attachment", alert({"attachment": media + "/stall.png"}),
            ["--mock", "--time-limit", "2"], 0)
        run("no push host", alert({"rid64": "18446744073709551615"}), [], 0)
        run("loc-key, no table", {"aps": {"alert": {"loc-key": "GREETING", "loc-args": ["Ann"]},
                                          "mutable-content": 1}}, ["--mock"], 0)
        run("loc-key, table", {"aps": {"alert": {"loc-key": "GREETING", "loc-args": ["Ann"],
                                                 "title-loc-key": "MISSING"},
                                       "mutable-content": 1}},
            ["--mock", "--strings", strings], 0)
        run("revoke", alert({"rid64": "77", "revoke_id": "9", "ts": 1700000000}), ["--mock"], 0)
        run("named sound", alert(aps_extra={"sound": "absent.caf"}), ["--mock"], 0)
        run("sound download 404", alert({"sound_url": media + "/nope.caf"}), ["--mock"], 0)
        subprocess.run([tool, "settings", "set", "--home", home, "log", "enable"], check=True,
                       capture_output=True)
        for turn in ("first", "second"):
            run("log without rid, " + turn, alert({"rid64": "5"}), ["--mock"], 0)

        # A batch: two files, then JSON Lines on standard input with a bad line in the middle,
        # a failed attachment, a background push and a push that replaces an earlier one.
        lines = [alert({"rid64": "31"}), alert({"attachment": media + "/missing.png"})]
        log = "\n".join([json.dumps(lines[0]), "{\"aps\": broken", json.dumps(lines[1]),
                         json.dumps({"aps": {"content-available": 1}}), json.dumps(lines[0])])
        done = subprocess.run([tool, "run", "--json", "--mock", "--home", home,
                               os.path.join(payloads, "plain.json"),
                               os.path.join(payloads, "attachment.json"), "--jsonl", "-"],
                              input=log + "\n", capture_output=True, text=True, timeout=120)
        kinds = []
        for number, line in enumerate(done.stdout.splitlines(), 1):
            try:
                record = json.loads(line)
            except json.JSONDecodeError as error:
                failures.append("batch line %d: no JSON (%s): %r" % (number, error, line[:200]))
                continue
            kinds.append(record.get("record"))
            for error in batch_validator.iter_errors(record):
                where = "/".join(str(part) for part in error.absolute_path)
                failures.append("batch line %d: /%s: %s" % (number, where, error.message))
        if kinds != ["push", "push", "push", "unreadable", "push", "push", "push", "summary"]:
            failures.append("batch: records %r: %s" % (kinds, done.stderr))
    Media.stop.set()
    server.shutdown()

    for failure in failures:
        print(failure)
    print("run output schema: %s" % ("%d problem(s)" % len(failures) if failures else "every output valid"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
