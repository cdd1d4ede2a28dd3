#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velk-lsp at the protocol level: the life cycle, the protocol's errors, and each feature, driven
through the small client in lsp_client.py as an editor would drive it.

Usage: lsp_protocol_test.py VELK_LSP"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is written beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_client import Client, file_uri, frame  # noqa: E402

SERVER = None

MAIN = """\
#SWITCH PROD
#SWITCH DEBUG
#CONFIG OFFICE PROD !DEBUG
#SOURCE INC inc.ini
#FILE OUT out.txt
#SEND OUT
#INCLUD INC
PROD    prod line %HOST%
DEBUG   debug line
#IF PROD
        in prod
#ELSE
        not in prod
#ENDIF
"""
INC = """\
#DEFINE HOST example
!PROD   not prod
"""


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = os.path.realpath(tempfile.mkdtemp(prefix="velk-lsp-"))
        self.addCleanup(shutil.rmtree, self.dir)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            if c.proc.poll() is None:
                c.proc.kill()
                c.proc.wait()
            c.proc.stdout.close()
            c.proc.stderr.close()

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def client(self, options=None, initialize=True, args=()):
        c = Client(SERVER, args, cwd=self.dir)
        self.clients.append(c)
        if initialize:
            c.initialize(self.dir, options)
        return c

    def opened(self, options=None):
        """A client with main.ini open (and inc.ini on the disk), and main.ini's first diagnostics."""
        self.write("inc.ini", INC)
        main = self.write("main.ini", MAIN)
        c = self.client(options)
        uri = c.open(main)
        return c, uri, c.diagnostics(uri)

    def error_of(self, c, method, params=None):
        m = c.response(c.start_request(method, params))
        self.assertIn("error", m, m)
        return m["error"]


class LifeCycle(Scratch):
    def test_capabilities_and_clean_end(self):
        c = self.client(initialize=False)
        caps = c.initialize(self.dir)["capabilities"]
        for name in ("hoverProvider", "definitionProvider", "referencesProvider", "documentSymbolProvider",
                     "workspaceSymbolProvider", "renameProvider", "completionProvider", "codeActionProvider"):
            self.assertIn(name, caps)
        self.assertEqual(caps["executeCommandProvider"]["commands"], ["velk.preview", "velk.setSelection"])
        self.assertEqual(c.finish(), 0)

    def test_exit_without_shutdown_is_status_1(self):
        self.assertEqual(self.client().finish(shutdown=False), 1)

    def test_end_of_input_without_exit_ends(self):
        self.assertEqual(self.client().wait(), 1)

    def test_requests_before_initialize_and_after_shutdown(self):
        c = self.client(initialize=False)
        self.assertEqual(self.error_of(c, "textDocument/hover")["code"], -32002)
        c.initialize(self.dir)
        self.assertEqual(self.error_of(c, "initialize", {})["code"], -32600)
        c.request("shutdown")
        self.assertEqual(self.error_of(c, "textDocument/hover")["code"], -32600)
        c.notify("exit")
        self.assertEqual(c.wait(), 0)

    def test_unknown_method(self):
        c = self.client()
        error = self.error_of(c, "velk/noSuchThing")
        self.assertEqual(error["code"], -32601)
        self.assertIn("velk/noSuchThing", error["message"])
        c.notify("velk/noSuchNotification")  # dropped without an answer
        self.assertEqual(c.finish(), 0)


class Robustness(Scratch):
    def next_error(self, c):
        m = c.response(None)
        self.assertIsNone(m["id"])
        return m["error"]["code"]

    def test_malformed_messages_get_errors_and_the_server_goes_on(self):
        c = self.client()
        cases = [
            (frame(b"{not json"), -32700),
            (frame(b"\xff\xfe\x00"), -32700),
            (frame(b"[" * 100000), -32700),
            (frame(b"42"), -32600),
            (frame(b'{"jsonrpc": "1.0", "method": "x"}'), -32600),
            (frame(b'{"jsonrpc": "2.0", "id": {"a": 1}, "method": "x"}'), -32600),
            (b"Content-Type: text/plain\r\n\r\n", -32700),
            (b"Content-Length: banana\r\n\r\n", -32700),
        ]
        for data, code in cases:
            with self.subTest(data=data[:40]):
                c.write(data)
                self.assertEqual(self.next_error(c), code)
        self.assertEqual(c.request("textDocument/documentSymbol", {"textDocument": {"uri": "file:///none"}}), [])
        self.assertEqual(c.finish(), 0)

    def test_invalid_params_are_an_error_not_a_crash(self):
        c = self.client()
        for params in ({}, {"textDocument": 3}, {"textDocument": {"uri": "file:///x"}, "position": "top"}):
            with self.subTest(params=params):
                self.assertEqual(self.error_of(c, "textDocument/hover", params)["code"], -32602)
        self.assertEqual(c.finish(), 0)

    def test_cancelled_request(self):
        c = self.client()
        rid = c.request_id()
        c.write(frame({"jsonrpc": "2.0", "id": rid, "method": "workspace/symbol", "params": {"query": ""}}) +
                frame({"jsonrpc": "2.0", "method": "$/cancelRequest", "params": {"id": rid}}))
        self.assertEqual(c.response(rid)["error"]["code"], -32800)
        self.assertEqual(c.finish(), 0)

    def test_huge_and_binary_documents(self):
        c = self.client()
        huge = ("#SWITCH A\n" + "A       a line of text\n" * 200000)
        binary = "".join(chr(i) for i in range(1, 256)) * 64 + "\x00\n#SEND \x01\n"
        for name, text in (("huge.ini", huge), ("binary.ini", binary)):
            with self.subTest(name=name):
                uri = c.open(os.path.join(self.dir, name), text)
                self.assertIsInstance(c.diagnostics(uri), list)
                c.request("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": 1, "character": 0}})
        self.assertEqual(c.finish(), 0)

    def test_a_client_that_stops_reading(self):
        c = self.client(initialize=False)
        c.proc.stdout.close()
        c.proc.stdin.write(frame({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {}}))
        c.proc.stdin.flush()
        self.assertEqual(c.wait(), 1)  # an end, not a kill by SIGPIPE
        c.proc.stdout = open(os.devnull, "rb")

    def test_a_body_cut_short_by_the_end_of_input(self):
        c = self.client()
        c.write(b"Content-Length: 1000\r\n\r\n{\"jsonrpc\"")
        self.assertEqual(c.wait(), 1)


class Diagnostics(Scratch):
    def test_findings_with_columns_and_updates_on_change(self):
        c, uri, first = self.opened()
        self.assertEqual([d for d in first if "code" in d], [])
        c.change(uri, MAIN + "#DEFIN X 1\n%HOTS%\n")
        found = {d["code"]: d for d in c.diagnostics(uri) if "code" in d}
        self.assertEqual(found["VL201"]["range"], {"start": {"line": 14, "character": 0},
                                                   "end": {"line": 14, "character": 6}})
        self.assertEqual(found["VL201"]["source"], "velk-lint")
        self.assertIn("did you mean #DEFINE?", found["VL201"]["message"])
        self.assertEqual(found["VL101"]["range"]["start"]["character"], 0)
        c.notify("textDocument/didSave", {"textDocument": {"uri": uri}, "text": MAIN})
        self.assertEqual([d for d in c.diagnostics(uri) if "code" in d], [])
        self.assertEqual(c.finish(), 0)

    def test_an_open_include_is_read_from_its_buffer(self):
        c, uri, _ = self.opened()
        c.notes.clear()  # what main.ini's analysis published for inc.ini as on the disk
        inc = c.open(os.path.join(self.dir, "inc.ini"), INC + "#ENDIF\n")
        found = c.diagnostics(inc)
        self.assertEqual([d["code"] for d in found if "code" in d], ["VL202"])
        self.assertEqual(found[[d.get("code") for d in found].index("VL202")]["range"]["start"]["line"], 2)
        self.assertEqual(c.finish(), 0)

    def test_inactive_lines_under_the_selection(self):
        c, uri, found = self.opened({"velk": {"selection": ["office"], "env": "clean"}})
        hints = {d["range"]["start"]["line"]: d for d in found if d.get("tags") == [1]}
        self.assertEqual(sorted(hints), [8, 12])
        self.assertEqual(hints[8]["severity"], 4)
        self.assertEqual(hints[8]["message"], "not written for office: DEBUG is false")
        self.assertEqual(hints[12]["message"], "not written for office: PROD is true")
        # The selection changed by the command: the other lines fade.
        self.assertIsNone(c.request("workspace/executeCommand",
                                    {"command": "velk.setSelection", "arguments": [["!office", "debug"]]}))
        hints = {d["range"]["start"]["line"]: d["message"] for d in c.diagnostics(uri) if d.get("tags") == [1]}
        self.assertEqual(hints, {7: "not written for !office debug: PROD is false",
                                 10: "not written for !office debug: PROD is false"})
        c.notify("workspace/didChangeConfiguration", {"settings": {"velk": {"selection": ["office"]}}})
        self.assertEqual(sorted(d["range"]["start"]["line"] for d in c.diagnostics(uri) if d.get("tags") == [1]),
                         [8, 12])
        self.assertEqual(c.finish(), 0)


class Navigation(Scratch):
    def at(self, uri, line, character):
        return {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}

    def test_hover(self):
        c, uri, _ = self.opened({"velk": {"selection": ["office"]}})
        cases = [
            ((7, 1), ["**switch** `PROD`", "main.ini:1", "TRUE for office", "set by configuration OFFICE"]),
            ((0, 9), ["**switch** `PROD`", "TRUE for office"]),
            ((7, 20), ["**macro** `HOST`", "inc.ini:1", "expands to `example`"]),
            ((2, 9), ["**configuration** `OFFICE`", "sets `PROD !DEBUG`", "selected for office"]),
            ((6, 9), ["**file tag** `INC`", "source file `inc.ini`"]),
            ((8, 6), ["**margin** `DEBUG`", "FALSE for office"]),
        ]
        for (line, character), parts in cases:
            with self.subTest(line=line, character=character):
                text = c.request("textDocument/hover", self.at(uri, line, character))["contents"]["value"]
                for part in parts:
                    self.assertIn(part, text)
        self.assertIsNone(c.request("textDocument/hover", self.at(uri, 10, 10)))
        self.assertEqual(c.finish(), 0)

    def test_definition_references_and_symbols(self):
        c, uri, _ = self.opened()
        inc = file_uri(os.path.join(self.dir, "inc.ini"))
        found = c.request("textDocument/definition", self.at(uri, 7, 20))
        self.assertEqual(found, [{"uri": inc, "range": {"start": {"line": 0, "character": 8},
                                                        "end": {"line": 0, "character": 12}}}])
        refs = c.request("textDocument/references", dict(self.at(uri, 0, 9), context={"includeDeclaration": True}))
        self.assertEqual(sorted((r["uri"] == inc, r["range"]["start"]["line"]) for r in refs),
                         [(False, 0), (False, 2), (False, 7), (False, 9), (True, 1)])
        names = {s["name"] for s in c.request("textDocument/documentSymbol", {"textDocument": {"uri": uri}})}
        self.assertEqual(names, {"PROD", "DEBUG", "OFFICE", "INC", "OUT"})
        found = c.request("workspace/symbol", {"query": "hos"})
        self.assertEqual([(s["name"], s["location"]["uri"]) for s in found], [("HOST", inc)])
        self.assertEqual(c.finish(), 0)

    def test_rename_and_its_refusals(self):
        c, uri, _ = self.opened()
        inc = file_uri(os.path.join(self.dir, "inc.ini"))
        prepared = c.request("textDocument/prepareRename", self.at(uri, 7, 20))
        self.assertEqual(prepared["placeholder"], "HOST")
        edits = c.request("textDocument/rename", dict(self.at(uri, 0, 9), newName="LIVE"))["changes"]
        self.assertEqual(sorted((u == inc, e["range"]["start"]["line"], e["range"]["start"]["character"])
                                for u, es in edits.items() for e in es),
                         [(False, 0, 8), (False, 2, 15), (False, 7, 0), (False, 9, 4), (True, 1, 1)])
        self.assertTrue(all(e["newText"] == "LIVE" for es in edits.values() for e in es))
        refusals = [("DEBUG", "is taken"), ("OFFICE", "is taken"), ("X" * 33, "longer than 32"),
                    ("9LIVES", "not a valid name"), ("A%B", "not a valid name"), ("", "empty")]
        for name, why in refusals:
            with self.subTest(name=name):
                error = self.error_of(c, "textDocument/rename", dict(self.at(uri, 0, 9), newName=name))
                self.assertEqual(error["code"], -32803)
                self.assertIn(why, error["message"])
        self.assertEqual(c.finish(), 0)


class Editing(Scratch):
    def test_completion(self):
        self.write("inc.ini", INC)
        main = self.write("main.ini", MAIN)
        c = self.client()
        cases = [("#", "#INCLUD", 14), ("        %", "HOST", 21), ("#SEND ", "OUT", 17), ("#IF ", "PROD", 6),
                 ("#IF ", "OFFICE", 7), ("", "DEBUG", 6)]
        for line, label, kind in cases:
            with self.subTest(line=line):
                uri = c.open(main, MAIN + line + "\n")
                c.diagnostics(uri)
                items = c.request("textDocument/completion", {"textDocument": {"uri": uri},
                                                              "position": {"line": 14, "character": len(line)}})
                labels = {i["label"]: i for i in items}
                self.assertIn(label, labels)
                self.assertEqual(labels[label]["kind"], kind)
        items = {i["label"]: i for i in c.request("textDocument/completion", {
            "textDocument": {"uri": uri}, "position": {"line": 14, "character": 0}})}
        self.assertNotIn("#INCLUD", items)
        uri = c.open(main, MAIN + "#\n")
        c.diagnostics(uri)
        items = {i["label"]: i for i in c.request("textDocument/completion", {
            "textDocument": {"uri": uri}, "position": {"line": 14, "character": 1}})}
        self.assertTrue(items["#SWITCH"]["detail"])
        self.assertEqual(c.finish(), 0)

    def test_code_actions(self):
        c, uri, _ = self.opened()
        c.change(uri, MAIN + "#DEFIN X 1\n")
        c.diagnostics(uri)
        actions = c.request("textDocument/codeAction", {"textDocument": {"uri": uri},
                                                         "range": {"start": {"line": 14, "character": 0},
                                                                   "end": {"line": 14, "character": 0}},
                                                         "context": {"diagnostics": []}})
        by_title = {a["title"]: a["edit"]["changes"][uri] for a in actions}
        self.assertEqual(by_title["Replace with #DEFINE"][0]["newText"], "#DEFINE")
        self.assertEqual(by_title["Disable VL201 for this line"][0]["newText"], " ; velk-lint: disable=VL201")
        # The disable comment does what it says.
        c.change(uri, MAIN + "#DEFIN X 1 ; velk-lint: disable=VL201\n", 3)
        self.assertEqual([d for d in c.diagnostics(uri) if "code" in d], [])
        self.assertEqual(c.finish(), 0)


class Preview(Scratch):
    def test_preview_writes_nothing_and_runs_nothing(self):
        self.write("inc.ini", INC)
        main = self.write("main.ini", MAIN + "#RUN touch ran.txt\n#FILE GONE gone.txt\n#SEND GONE\n        x\n"
                                              "#DELETE GONE\n")
        before = sorted(os.listdir(self.dir))
        c = self.client({"velk": {"selection": ["office"]}})
        uri = c.open(main)
        c.diagnostics(uri)
        result = c.request("workspace/executeCommand", {"command": "velk.preview", "arguments": [uri]})
        self.assertEqual(result["status"], 0)
        self.assertEqual([f["name"] for f in result["files"]], ["out.txt"])
        out = result["files"][0]
        self.assertEqual(out["text"], "prod line example\nin prod\n")
        self.assertEqual(len(out["lineMap"]), 2)
        self.assertTrue(out["lineMap"][0].startswith("main.ini(8) when PROD"))
        self.assertEqual(result["commandsNotRun"], ["touch ran.txt"])
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assertEqual(c.finish(), 0)


class CommandLine(Scratch):
    def run_server(self, *args):
        return subprocess.run([SERVER, *args], capture_output=True, text=True, input="", timeout=20)

    def test_options(self):
        p = self.run_server("--help")
        self.assertEqual(p.returncode, 0)
        self.assertIn("--log=FILE", p.stdout)
        p = self.run_server("--version")
        self.assertEqual(p.returncode, 0)
        self.assertTrue(p.stdout.startswith("velk-lsp "))
        for bad in (["--bogus"], ["--log"], ["extra"]):
            with self.subTest(args=bad):
                p = self.run_server(*bad)
                self.assertEqual(p.returncode, 2)
                self.assertTrue(p.stderr.startswith("velk-lsp: "), p.stderr)

    def test_log_traces_messages(self):
        log = os.path.join(self.dir, "trace.log")
        c = self.client(args=["--stdio", "--log=" + log])
        self.assertEqual(c.finish(), 0)
        with open(log) as f:
            trace = f.read()
        self.assertIn('"method":"initialize"', trace.replace(" ", ""))
        self.assertIn("->", trace)


if __name__ == "__main__":
    SERVER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
