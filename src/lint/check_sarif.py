#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks velk-lint --format=sarif. No Debian package ships the SARIF 2.1.0 schema (apt-cache
# search sarif finds only object-model libraries, without it), so the log is checked against the
# fields that code-scanning services read, written below as a JSON schema for python3-jsonschema;
# where a copy of the full schema is given (VELK_SARIF_SCHEMA=path), the log is validated
# against it too.
#
#   check_sarif.py <velk-lint>
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("SKIP: python3-jsonschema is not installed")
    sys.exit(0)

lint = os.path.abspath(sys.argv[1])

REGION = {
    "type": "object",
    "required": ["startLine", "startColumn", "endColumn"],
    "properties": {
        "startLine": {"type": "integer", "minimum": 1},
        "startColumn": {"type": "integer", "minimum": 1},
        "endColumn": {"type": "integer", "minimum": 1},
    },
}
READ_FIELDS = {
    "type": "object",
    "required": ["version", "$schema", "runs"],
    "properties": {
        "version": {"const": "2.1.0"},
        "$schema": {"type": "string", "pattern": "sarif-schema-2\\.1\\.0\\.json$"},
        "runs": {
            "type": "array", "minItems": 1, "maxItems": 1,
            "items": {
                "type": "object",
                "required": ["tool", "results"],
                "properties": {
                    "tool": {
                        "type": "object", "required": ["driver"],
                        "properties": {"driver": {
                            "type": "object", "required": ["name", "version", "rules"],
                            "properties": {
                                "name": {"const": "velk-lint"},
                                "rules": {"type": "array", "items": {
                                    "type": "object",
                                    "required": ["id", "shortDescription", "defaultConfiguration"],
                                    "properties": {
                                        "id": {"type": "string", "pattern": "^VL[0-9]{3}$"},
                                        "shortDescription": {"type": "object", "required": ["text"]},
                                        "defaultConfiguration": {
                                            "type": "object", "required": ["level"],
                                            "properties": {"level": {"enum": ["error", "warning", "note"]}}},
                                    }}},
                            }}},
                    },
                    "results": {"type": "array", "items": {
                        "type": "object",
                        "required": ["ruleId", "level", "message", "locations"],
                        "properties": {
                            "ruleId": {"type": "string", "pattern": "^VL[0-9]{3}$"},
                            "level": {"enum": ["error", "warning", "note"]},
                            "message": {"type": "object", "required": ["text"],
                                        "properties": {"text": {"type": "string", "minLength": 1}}},
                            "locations": {"type": "array", "minItems": 1, "items": {
                                "type": "object", "required": ["physicalLocation"],
                                "properties": {"physicalLocation": {
                                    "type": "object", "required": ["artifactLocation", "region"],
                                    "properties": {
                                        "artifactLocation": {"type": "object", "required": ["uri"],
                                                             "properties": {"uri": {"type": "string",
                                                                                    "pattern": "^[^ ]+$"}}},
                                        "region": REGION,
                                    }}}}},
                        }}},
                },
            },
        },
    },
}

failed = False


def fail(message):
    global failed
    print("FAIL: " + message)
    failed = True


with tempfile.TemporaryDirectory() as work:
    os.mkdir(os.path.join(work, "my dir"))
    with open(os.path.join(work, "my dir", "main.ini"), "w") as f:
        f.write("#SWITCH !PROD\n#FILE OUT out.txt\n#SEND OUT\n#IF PROD PROD ! &\n#ENDIF\n"
                "        é=%NOPE%\n")
    run = subprocess.run([lint, "--format=sarif", "--no-config", "my dir/main.ini"], cwd=work,
                         capture_output=True, text=True)
    if run.returncode == 2 and "jsoncpp" in run.stderr:
        print("SKIP: velk-lint was built without jsoncpp")
        sys.exit(0)
    if run.returncode != 1:
        fail("status %d, stderr %r" % (run.returncode, run.stderr))
    log = json.loads(run.stdout)
    try:
        jsonschema.validate(log, READ_FIELDS)
        print("ok: the fields code-scanning services read")
    except jsonschema.ValidationError as e:
        fail("fields: %s" % e.message)
    full = os.environ.get("VELK_SARIF_SCHEMA")
    if full:
        with open(full) as f:
            jsonschema.validate(log, json.load(f))
        print("ok: the SARIF 2.1.0 schema in " + full)
    else:
        print("note: no SARIF 2.1.0 schema given (VELK_SARIF_SCHEMA); no Debian package ships one")
    run0 = log["runs"][0]
    rules = [r["id"] for r in run0["tool"]["driver"]["rules"]]
    codes = subprocess.run([lint, "--list-codes"], capture_output=True, text=True).stdout.split("\n")
    if rules != [line.split()[0] for line in codes if line]:
        fail("the rules are not the codes of --list-codes")
    got = [(r["ruleId"], r["level"], r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            r["locations"][0]["physicalLocation"]["region"]["startLine"],
            r["locations"][0]["physicalLocation"]["region"]["startColumn"],
            r["locations"][0]["physicalLocation"]["region"]["endColumn"]) for r in run0["results"]]
    want = [
        ("VL307", "warning", "my%20dir/main.ini", 4, 5, 18),
        # Columns count characters: the 'é' is one.
        ("VL101", "warning", "my%20dir/main.ini", 6, 11, 17),
    ]
    if got != want:
        fail("results %r, want %r" % (got, want))
    for r in run0["results"]:
        if rules[r["ruleIndex"]] != r["ruleId"]:
            fail("ruleIndex of %s" % r["ruleId"])
    base = run0["originalUriBaseIds"]["SRCROOT"]["uri"]
    if not (base.startswith("file:///") and base.endswith("/")):
        fail("the base %r is no directory URI" % base)

if not failed:
    print("ok: velk-lint --format=sarif")
sys.exit(1 if failed else 0)
