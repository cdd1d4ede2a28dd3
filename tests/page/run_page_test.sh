#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page of velk-matrix --html in a real browser: makes a small fleet with a change (the same
# one in two files that differ around it), a failure, a long diff, a redacted file and hostile
# output, writes its page and has report_test.js click through it in Debian's chromium; the
# screenshots go to ARTIFACT-DIR. Skips without chromium, node or this folder's node_modules
# (npm ci --prefix tests/page).
#   tests/page/run_page_test.sh <velk-matrix> <artifact-dir>
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../helper.sh"
matrix=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2" && artifacts=$(cd "$2" && pwd) || { echo "FAIL: cannot make $2"; exit 1; }
chromium=${VELK_CHROMIUM:-/usr/bin/chromium}
[[ -x $chromium ]] || { echo "SKIP: chromium is not installed ($chromium)"; exit 0; }
test_need node
[[ -d $here/node_modules/puppeteer-core ]] ||
	{ echo "SKIP: $here/node_modules is absent (npm ci --prefix tests/page installs puppeteer-core)"; exit 0; }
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
#SWITCH !C
#SWITCH !NEVER
#SWITCH !X1
#SWITCH !X2
#DATA IN big.txt
#FILE CONF etc/app.conf
#FILE KEY etc/site.key
#FILE BIG big.conf
#SEND CONF
        port=80
X1      name=one
X2      name=two
A       feature=on
B       evil=</script><img src=x onerror=window.pwned=1>
NEVER   never emitted
        end
#SEND KEY
        secret=hunter2-SECRET
A       token=A-SECRET
#IF B
#SEND BIG
#READ IN
#ENDIF
#IF C
#ERROR boom
#ENDIF
INI
seq 1 400 | sed 's/^/old /' > big.txt
printf 'h1 A X1\nh2 A X2\nh3 B\nh4\nh5 C\n' > fleet.txt
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null 2> err.txt
sed -i 's/^A       feature=on$/A       feature=off/; s/token=A-SECRET/token=A-SECRET-2/' site.ini
seq 1 400 | sed 's/^/new /' > big.txt
"$matrix" -s fleet.txt -o out --check=snap --html=page.html --redact='*.key' site.ini > report.txt 2> err.txt
status=$?
[[ $status == 1 && -s page.html ]] || { echo "FAIL: velk-matrix: status $status: $(cat err.txt)"; exit 1; }
# h1's and h2's diffs differ in their context: the page shows their change once all the same.
grep -q '^ name=one$' report.txt && grep -q '^ name=two$' report.txt ||
	{ echo "FAIL: the fixture's two diffs do not differ around the change"; exit 1; }
# Chromium's profile and crash files go below the scratch directory too.
TMPDIR=$scratch HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_CACHE_HOME=$scratch/.cache \
	node "$here/report_test.js" page.html "$artifacts" "$chromium"
