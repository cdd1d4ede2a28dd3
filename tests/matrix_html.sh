#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix --html, as bytes: one self-contained page with no reference outside it, hostile
# output (an end of script element with markup, quotes, ampersands, invalid UTF-8, control bytes,
# a binary snapshot file) kept as data that cannot end its element, a redacted file's content in
# no form anywhere in the page, one diff for the same change in several selections, and the
# errors: --redact without --html, a page that cannot be written (the old page stays, no
# temporary file is left). The browser test (tests/page/) clicks through the same kind of page.
#   tests/matrix_html.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
test_need python3 diff
test_scratch
cd "$scratch" || exit 1
# The page needs jsoncpp; without it velk-matrix refuses --html before it reads the script.
if "$matrix" --html=probe.html no-such-script 2>&1 | grep -q "built without jsoncpp"; then
	echo "SKIP: velk-matrix built without jsoncpp: no page"
	exit 0
fi

cat > site.ini <<'INI'
#SWITCH !A
#SWITCH !B
#DEFINE PASS macro-SECRET-value
#DATA IN data.txt
#FILE CONF etc/app.conf
#FILE KEY etc/ssl/site.key
#FILE RAW raw.txt
#SEND CONF
        port=80
A       feature=on
B       evil=</script><img src=x onerror=window.pwned=1> & "double" 'single' <!-- -->
        end
#SEND KEY
        secret=hunter2-SECRET
        pass=%PASS%
A       token=A-SECRET
#SEND RAW
#READ IN
INI
printf 'plain\n\377\376 not UTF-8 \001\002\n' > data.txt
printf 'h1 A\nh2 A\nh3 B\nh4\n' > fleet.txt

"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null 2> err.txt
sed -i 's/^A       feature=on$/A       feature=off/; s/token=A-SECRET/token=A-SECRET-2/' site.ini
printf 'a\0b\n' > snap/h4/raw.txt
printf 'more\n' >> data.txt

"$matrix" -s fleet.txt -o out --check=snap --html=page.html --redact='*.key' site.ini > report.txt 2> err.txt
status=$?
test_same "a changed run with a page exits 1" 1 "$status"
[[ -s page.html ]] && test_ok "the page is written" || test_fail "no page: $(cat err.txt)"
[[ $(stat -c %a page.html) == 644 || $(stat -c %a page.html) == 664 ]] && test_ok "the page is readable as umask allows" ||
	test_fail "page mode $(stat -c %a page.html)"

# Markup: the template's elements only; the data cannot end its element or start another.
test_same "two script elements open" 2 "$(grep -o '<script' page.html | wc -l)"
test_same "two script elements close" 2 "$(grep -o '</script' page.html | wc -l)"
test_same "no image element" 0 "$(grep -c '<img' page.html)"
test_same "no comment opened" 0 "$(grep -c '<!--' page.html)"
LC_ALL=C grep -q '[^[:print:][:space:]]' page.html && test_fail "the page holds bytes outside printable ASCII" ||
	test_ok "the page is printable ASCII"
grep -qiE 'https?://|<link|<iframe|@import|url\(' page.html && test_fail "the page refers outside itself" ||
	test_ok "the page refers to nothing outside itself"

# The data, as the page's script reads it.
python3 - <<'PY' && test_ok "the data keeps hostile text as text, redacts, and shows a change once" || test_fail "page data"
import json, re
page = open("page.html", encoding="ascii").read()
m = re.search(r'<script type="application/json" id="velk-data">(.*?)</script>', page, re.S)
d = json.loads(m.group(1))
def strings(v):
    if isinstance(v, str): yield v
    elif isinstance(v, list):
        for x in v: yield from strings(x)
    elif isinstance(v, dict):
        for k, x in v.items(): yield k; yield from strings(x)
every = list(strings(d))
# Redacted: neither the content nor the script lines that write it, nor the macro it expands.
assert not any("SECRET" in s or "hunter2" in s for s in every), [s for s in every if "SECRET" in s]
key = d["files"].index("etc/ssl/site.key")
assert d["redacted"][key] and all(row[key] == -1 for row in d["snapDiffs"])
assert [c[key] for c in d["cells"]] == ["c", "c", "s", "s"], d["cells"]
assert not any("site.key" in s and "+" in s for s in d["diffs"])
conf = d["files"].index("etc/app.conf")
# The same change in h1 and h2: one diff.
assert d["snapDiffs"][0][conf] == d["snapDiffs"][1][conf] >= 0, d["snapDiffs"]
assert "+feature=off" in d["diffs"][d["snapDiffs"][0][conf]]
evil = 'evil=</script><img src=x onerror=window.pwned=1> & "double" \'single\' <!-- -->'
assert any(evil in s for s in d["diffs"]), "the hostile line is kept as text in a diff"
assert any(evil in (l[2] or "") for l in d["source"]["lines"]), "and in the script view"
raw = d["files"].index("raw.txt")
assert any("\ufffd\ufffd not UTF-8 \u0001\u0002" in s for s in d["diffs"]), "invalid UTF-8 as U+FFFD, control bytes kept"
assert any(s.startswith("Binary files") for s in d["diffs"]), "a binary snapshot file is named, not shown"
assert d["counts"] == {"selections": 4, "passed": 0, "failed": 0, "changed": 4, "files": 3}, d["counts"]
PY

# Without a snapshot every file is new, and the page compares selections.
"$matrix" -s fleet.txt -o out2 --html=plain.html site.ini > /dev/null 2> err.txt
test_same "without --check the page is written" "0 " "$? $(cat err.txt)"
python3 -c '
import json, re
d = json.loads(re.search(r"id=\"velk-data\">(.*?)</script>", open("plain.html").read(), re.S).group(1))
assert d["snapshot"] is None and set("".join(d["cells"])) == {"n"}, d["cells"]
assert d["pairs"][d["files"].index("etc/app.conf")], d["pairs"]
' && test_ok "without a snapshot: files new, selections compared" || test_fail "page without a snapshot"

# A diff of more than the page holds is cut at a line end, with the count of what is left out.
mkdir big && cd big || exit 1
printf '#DATA IN data.txt\n#FILE OUT big.txt\n#SEND OUT\n#READ IN\n' > big.ini
echo one > fleet.txt
seq 1 20000 | sed 's/$/ old line of a long file/' > data.txt
"$matrix" -s fleet.txt -o out --update=snap big.ini > /dev/null
seq 1 20000 | sed 's/$/ new line of a long file/' > data.txt
"$matrix" -s fleet.txt -o out --check=snap --html=page.html big.ini > /dev/null
python3 -c '
import json, re
d = json.loads(re.search(r"id=\"velk-data\">(.*?)</script>", open("page.html").read(), re.S).group(1))
text = d["diffs"][d["snapDiffs"][0][0]]
lines = text.split("\n")
assert lines[-1] == "" and re.fullmatch(r"\\ \d+ more lines of this diff are not in the page \(over 512 KiB\): run diff -u on the two files", lines[-2]), lines[-2]
kept = len(lines) - 2
left = int(lines[-2].split()[1])
assert kept + left == 40001, (kept, left)
assert len(text) < 512 * 1024 + 200
' && test_ok "a long diff is cut at a line end, with the count left out" || test_fail "long diff"
cd "$scratch" || exit 1

# Errors.
"$matrix" -s fleet.txt -o out --redact='*.key' site.ini > /dev/null 2> err.txt
test_same "--redact without --html" "2 velk-matrix: --redact hides content in the page only: give --html too" "$? $(head -1 err.txt)"
cp page.html before.html
"$matrix" -s fleet.txt -o out --html=missing/page.html site.ini > /dev/null 2> err.txt
status=$?
grep -q "^velk-matrix: cannot write the page missing/page.html" err.txt && test_same "an unwritable page exits 2" 2 "$status" ||
	test_fail "unwritable page: $status $(cat err.txt)"
# The rename that puts the page in place fails: the old page stays (strace's fault injection).
# LeakSanitizer cannot work under ptrace: a sanitizer build's leak check is off for this run.
if command -v strace > /dev/null && strace -o /dev/null true 2> /dev/null; then
	ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -o /dev/null -e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:error=EIO \
		"$matrix" -s fleet.txt -o out --html=page.html site.ini > /dev/null 2> err.txt
	status=$?
	grep -q "^velk-matrix: cannot write the page page.html: Input/output error" err.txt &&
		test_same "a page that cannot be put in place exits 2" 2 "$status" || test_fail "rename failure: $status $(cat err.txt)"
	cmp -s page.html before.html && test_ok "the old page stays" || test_fail "the old page changed"
else
	echo "note: strace is missing or cannot trace here; the failed rename of the page is not tried"
fi
leftover=$(find . -maxdepth 2 -name '*.tmp-*')
[[ -z $leftover ]] && test_ok "no temporary page left" || test_fail "left: $leftover"
test_done
