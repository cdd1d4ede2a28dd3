#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Packages the VS Code extension with the vsce that `npm ci` installed here, into a temporary
# directory, and checks the .vsix: the manifest names the extension and its language, the
# extension's files and its runtime dependency are in it, the build tools are not, and the
# extension's version is the project's.  VS Code itself cannot run here.
#   contrib/vscode/test_package.sh VERSION
# Needs node and `npm ci --prefix contrib/vscode`; without them prints "SKIP: ...".
set -u

[ $# -eq 1 ] || { echo "usage: $0 VERSION" >&2; exit 2; }
version=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vsce=$here/node_modules/.bin/vsce
if ! command -v node >/dev/null 2>&1; then
	echo "SKIP: node is not installed; the VS Code extension is not packaged"
	exit 0
fi
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 20 ]; then
	echo "SKIP: vsce 3.9 needs node 20 or later, and node $(node --version) is installed"
	exit 0
fi
if [ ! -x "$vsce" ] || [ ! -d "$here/node_modules/vscode-languageclient" ]; then
	echo "SKIP: $here/node_modules is absent; run npm ci --prefix contrib/vscode"
	exit 0
fi
for tool in unzip python3; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed; the .vsix is not checked"
		exit 0
	fi
done
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-vsce.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

status=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; status=1; }

if node --check "$here/extension.js"; then
	ok "extension.js parses"
else
	fail "node --check extension.js"
fi

# vsce reads the extension from the current directory and writes only the --out file.
if (cd "$here" && HOME=$tmp "$vsce" package --out "$tmp/velk.vsix") >"$tmp/vsce.out" 2>&1; then
	ok "vsce package"
else
	fail "vsce package:"
	cat "$tmp/vsce.out"
	exit 1
fi

unzip -Z1 "$tmp/velk.vsix" >"$tmp/list" || { fail "unzip cannot list the .vsix"; exit 1; }
for f in extension.vsixmanifest '[Content_Types].xml' extension/package.json \
	extension/extension.js extension/language-configuration.json extension/readme.md \
	extension/LICENSE.txt extension/node_modules/vscode-languageclient/node.js \
	extension/node_modules/vscode-languageclient/package.json; do
	if grep -qxF "$f" "$tmp/list"; then ok "the .vsix holds $f"; else fail "the .vsix lacks $f"; fi
done
# The packaging tools are for building only.
if grep -q '^extension/node_modules/@vscode/vsce/' "$tmp/list"; then
	fail "the .vsix carries the devDependency @vscode/vsce"
else
	ok "the .vsix carries no devDependency"
fi
if grep -q '^extension/test_package.sh$' "$tmp/list"; then
	fail "the .vsix carries this test"
fi

# The packaged package.json and the manifest, as VS Code would read them.
unzip -p "$tmp/velk.vsix" extension/package.json >"$tmp/package.json"
unzip -p "$tmp/velk.vsix" extension.vsixmanifest >"$tmp/manifest.xml"
if python3 - "$tmp/package.json" "$tmp/manifest.xml" "$version" <<'PY'; then
import json, sys, xml.etree.ElementTree as ET
pkg = json.load(open(sys.argv[1]))
version = sys.argv[3]
bad = []
def check(cond, what):
    print(("ok: " if cond else "FAIL: ") + what)
    if not cond:
        bad.append(what)
check(pkg["version"] == version, "package.json version %s is the project's %s" % (pkg["version"], version))
check(pkg["main"] == "./extension.js", "main is ./extension.js")
check("onLanguage:velk" in pkg.get("activationEvents", []), "activates on the velk language")
langs = [l["id"] for l in pkg["contributes"]["languages"]]
check(langs == ["velk"], "contributes the language velk")
props = pkg["contributes"]["configuration"]["properties"]
check(sorted(props) == ["velk.env", "velk.selection", "velk.server.path"],
      "settings velk.server.path, velk.selection, velk.env")
check(props["velk.env"]["enum"] == ["clean", "inherit"], "velk.env is clean or inherit")
check("vscode-languageclient" in pkg["dependencies"], "depends on vscode-languageclient")
ns = {"m": "http://schemas.microsoft.com/developer/vsx-schema/2011"}
root = ET.parse(sys.argv[2]).getroot()
ident = root.find("m:Metadata/m:Identity", ns)
check(ident is not None and ident.get("Id") == "velk" and ident.get("Publisher") == "velk"
      and ident.get("Version") == version, "manifest identity velk.velk %s" % version)
engine = root.find("m:Metadata/m:Properties/m:Property[@Id='Microsoft.VisualStudio.Code.Engine']", ns)
check(engine is not None and engine.get("Value") == pkg["engines"]["vscode"],
      "manifest engine is package.json's")
sys.exit(1 if bad else 0)
PY
	:
else
	status=1
fi
exit "$status"
