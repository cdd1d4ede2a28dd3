#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# velk-matrix's JSON report carries each selection's line map: one entry per line of each file
# written, #READ data and #RDRUN captures with their origins, the line --explain asked about and
# the coverage (when built with jsoncpp and python3 is there).
#   tests/matrix_line_map.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-map
tmp=$scratch
cd "$tmp" || exit 1
test_need python3

cat > site.ini <<'INI'
#SWITCH !A
#SWITCH !UNUSED
#DATA IN data.txt
#FILE OUT etc/app.conf
#SEND OUT
        top_
A       joined
#READ IN
#RDRUN printf 'one\ntwo\n'
UNUSED  never
A       %A% end
INI
printf 'd1\nd2\n' > data.txt
printf 'plain\nwith A\n' > fleet.txt
if ! "$matrix" --format=json --run-commands --coverage --explain=etc/app.conf:3 -s fleet.txt -o out site.ini \
	> report.json 2> err.txt; then
	if grep -q "built without jsoncpp" err.txt; then
		echo "SKIP: velk-matrix built without jsoncpp"
		exit 0
	fi
	echo "FAIL: velk-matrix: $(cat err.txt)"
	exit 1
fi
python3 - <<'PY' || exit 1
import json
d = json.load(open("report.json"))
for s in d["selections"]:
    files = s["map"]
    assert len(files) == 1, files
    f = files[0]
    assert f["file"] == "etc/app.conf" and f["path"] == "etc/app.conf", f
    written = open("out/%s/%s" % (s["name"], f["path"])).read().split("\n")[:-1]
    assert len(f["lines"]) == len(written), (s["name"], len(f["lines"]), written)
    assert [l["line"] for l in f["lines"]] == list(range(1, len(written) + 1))
    origins = [p["origin"] for l in f["lines"] for p in l["pieces"]]
    assert origins.count("data") == 2 and origins.count("capture") == 2, origins
    data = [p for l in f["lines"] for p in l["pieces"] if p["origin"] == "data"]
    assert data[1]["data_file"] == "data.txt" and data[1]["output_line"] == 2 and data[1]["line"] == 8, data
    capture = [p for l in f["lines"] for p in l["pieces"] if p["origin"] == "capture"]
    assert capture[0]["command"] == "printf 'one\\ntwo\\n'" and capture[0]["line"] == 9, capture
    # Line 3: the last data line with A; without, the open line "top" took the first one.
    want = "data" if s["name"] == "with" else "capture"
    assert s["explain"]["pieces"][0]["origin"] == want, s["explain"]
byname = {s["name"]: s for s in d["selections"]}
first = byname["with"]["map"][0]["lines"][0]
assert [(p["line"], p["condition"]) for p in first["pieces"]] == [(6, ""), (7, "A")], first
last = byname["with"]["map"][0]["lines"][-1]
assert last["pieces"][0]["names"] == "%A%=switch", last
never = [(l["source"], l["line"]) for l in d["coverage"]["never_emitted"]]
assert never == [("site.ini", 10)], never
lines = {l["line"]: l["selections"] for l in d["coverage"]["text_lines"]}
assert lines[6] == ["plain", "with"] and lines[7] == ["with"], lines
assert d["explain"] == {"file": "etc/app.conf", "line": 3}, d["explain"]
PY
echo "ok: the JSON report carries the line maps, --explain and --coverage"
