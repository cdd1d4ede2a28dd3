#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Review of velk-matrix snapshots: --check accepts nothing and names each new, changed and
# obsolete selection, each failing the check; a change shared by several selections is shown
# once with their names; --update accepts everything and names what it adds and drops;
# --accept=NAME only the named; the JSON report keeps its fields and lists the same.
#   tests/matrix_review.sh <velk-matrix>
set -u
. "$(dirname "${BASH_SOURCE[0]}")/helper.sh"
matrix=$(test_program "$1")
test_scratch velk-matrix-review
tmp=$scratch
cd "$tmp" || exit 1
# The whole snapshot, names and contents, to tell whether a run changed it.
fingerprint() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

cat > site.ini <<'INI'
#SWITCH !WEB
#SWITCH !DB
#FILE CONF app.conf
#SEND CONF
        listen=80
WEB     root=/srv/www
DB      pool=4
INI
printf 'web1 WEB\nweb2 WEB\nweb3 WEB\ndb1 DB\nold1 DB\n' > fleet.txt
"$matrix" -s fleet.txt -o out --update=snap site.ini > /dev/null || fail "first update"
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt && ok "a fresh snapshot checks clean (exit 0)" ||
	fail "fresh check: $(cat check.txt)"

# A fleet-wide change, a new host, a retired host.
sed -i 's/listen=80/listen=8080/' site.ini
printf 'web1 WEB\nweb2 WEB\nweb3 WEB\ndb1 DB\nnew1 DB\n' > fleet.txt
before=$(fingerprint snap)
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt
status=$?
[[ $status == 1 ]] && ok "differences fail the check (exit 1)" || fail "check exit $status"
[[ $(fingerprint snap) == "$before" && ! -e snap/new1 && ! -e snap/.velk-matrix/new1.status ]] &&
	ok "--check accepts nothing, not even the new selection" || fail "--check changed the snapshot"
section() { sed -n "/^$1:\$/,/^\$/p" check.txt | sed '1d;/^$/d' | tr -d ' ' | tr '\n' ' '; }
[[ $(section 'New, not in the snapshot') == "new1 " ]] && ok "new selection named" || fail "new: '$(section 'New, not in the snapshot')'"
[[ $(section 'Changed from the snapshot') == "web1 web2 web3 db1 " ]] && ok "changed selections named" ||
	fail "changed: '$(section 'Changed from the snapshot')'"
[[ $(section 'In the snapshot but not run') == "old1 " ]] && ok "obsolete entry named" ||
	fail "obsolete: '$(section 'In the snapshot but not run')'"
# The hunk of listen=8080 in the web hosts: shown once, with the three names.
count=$(grep -c '^+listen=8080$' check.txt)
[[ $count == 3 ]] && ok "the shared hunk shown once per distinct hunk (web, db, new1), not per host" || fail "+listen=8080 shown $count times"
grep -qx '(the same change in 3 selections: web1 web2 web3)' check.txt && ok "shared hunk lists its selections" ||
	fail "no list of selections: $(cat check.txt)"
# A hunk of one selection alone reads as diff wrote it.
grep -A3 -x -- '--- /dev/null' check.txt | grep -qx '+++ out/new1/app.conf' && ok "a hunk of one selection keeps its header" ||
	fail "new1's hunk: $(cat check.txt)"
# Each kind alone fails the check, and is the only kind listed: from the snapshot's own state
# (listen=80 and old1), one difference at a time.
for kind in new changed obsolete; do
	rows_text='web1 WEB\nweb2 WEB\nweb3 WEB\ndb1 DB\nold1 DB\n'
	rm -rf snap1 && cp -a snap snap1
	sed -i 's/listen=8080/listen=80/' site.ini
	case $kind in
	new) rows_text+='extra DB\n' ;;
	changed) sed -i 's/listen=80/listen=81/' site.ini ;;
	obsolete) rows_text='web1 WEB\nweb2 WEB\nweb3 WEB\ndb1 DB\n' ;;
	esac
	printf "$rows_text" > fleet1.txt
	"$matrix" -s fleet1.txt -o out1 --check=snap1 site.ini > check1.txt
	status=$?
	lists=$(grep -c -x -e 'New, not in the snapshot:' -e 'Changed from the snapshot:' -e 'In the snapshot but not run:' check1.txt)
	[[ $status == 1 && $lists == 1 ]] && ok "$kind alone fails the check" || fail "$kind alone: exit $status: $(cat check1.txt)"
	sed -i 's/listen=81/listen=8080/; s/listen=80$/listen=8080/' site.ini
done

# --accept: only the named selections change in the snapshot; the others stay as they were.
"$matrix" -s fleet.txt -o out --update=snap --accept=web1 --accept=new1 site.ini > update.txt ||
	fail "update with --accept: $(cat update.txt)"
grep -qx 'Accepted into snap: new1 web1' update.txt && ok "accepted names reported" || fail "accept report: $(cat update.txt)"
grep -A1 -x 'Added to snap:' update.txt | grep -qx '  new1' && ok "a new entry is never added unsaid" || fail "added: $(cat update.txt)"
grep -qx 'listen=8080' snap/web1/app.conf && grep -qx 'listen=8080' snap/new1/app.conf &&
	grep -qx 'listen=80' snap/web2/app.conf && [[ -f snap/.velk-matrix/old1.status ]] &&
	ok "--accept takes only the named selections" || fail "--accept took: $(grep -r listen snap | tr '\n' ' ')"
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt
[[ $(section 'Changed from the snapshot') == "web2 web3 db1 " && -z $(section 'New, not in the snapshot') ]] &&
	ok "after --accept the others still differ" || fail "after accept: $(cat check.txt)"
"$matrix" -s fleet.txt -o out --update=snap --accept=old1 site.ini > /dev/null
[[ ! -e snap/.velk-matrix/old1.status && ! -e snap/old1 && -f snap/.velk-matrix/web2.status ]] &&
	ok "accepting an obsolete entry drops it" || fail "old1 kept"
"$matrix" -s fleet.txt -o out --update=snap --accept=nosuch site.ini 2> err.txt > /dev/null
[[ $? == 2 ]] && grep -q "no selection and no entry of snap is named nosuch" err.txt && ok "--accept of an unknown name refused" ||
	fail "--accept nosuch: $(cat err.txt)"
"$matrix" -s fleet.txt -o out --accept=web1 site.ini 2> err.txt > /dev/null
[[ $? == 2 ]] && grep -q -- "--accept needs --update" err.txt && ok "--accept without --update is a usage error" ||
	fail "--accept alone: $(cat err.txt)"

# JSON: the fields that were there, and the lists (the check fails, exit 1, on the differences).
review_json=$(cat <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for key in ("script", "output", "snapshot", "selections", "only_in_snapshot", "summary"):
    assert key in d, key
for key in ("selections", "failed", "differ", "new", "changed", "obsolete"):
    assert key in d["summary"], key
assert d["changed"] == ["web2", "web3", "db1"], d["changed"]
assert d["new"] == [] and d["obsolete"] == [], (d["new"], d["obsolete"])
web2 = next(s for s in d["selections"] if s["name"] == "web2")
for key in ("names", "ran", "status", "files", "bytes", "error", "commands_not_run", "refused", "log", "snapshot", "diff", "map"):
    assert key in web2, key
assert web2["snapshot"] == "differs"
assert [c["file"] for c in web2["file_changes"]] == ["app.conf"], web2["file_changes"]
assert web2["file_changes"][0]["change"] == "changed"
assert web2["output_files"] == [{"path": "app.conf", "mode": "0644"}], web2["output_files"]
shared = [c for c in d["changes"] if c["selections"] == ["web2", "web3"]]
assert len(shared) == 1 and "+listen=8080" in shared[0]["hunk"], d["changes"]
PY
)
test_json_report "0 1" "JSON report keeps its fields and lists the review" "$review_json" \
	"$matrix" --format=json -s fleet.txt -o out --check=snap site.ini

# --update accepts everything: the check is then clean, and the obsolete entries are gone.
printf 'web1 WEB\nweb2 WEB\n' > fleet.txt
"$matrix" -s fleet.txt -o out --update=snap site.ini > update.txt && ok "--update exits 0" || fail "--update"
sed -n '/^Dropped from snap:$/,/^$/p' update.txt | sed '1d;/^$/d' | tr -d ' ' | tr '\n' ' ' > dropped.txt
[[ $(cat dropped.txt) == "db1 new1 web3 " ]] && ok "--update names what it drops" || fail "dropped: '$(cat dropped.txt)': $(cat update.txt)"
"$matrix" -s fleet.txt -o out --check=snap site.ini > check.txt && [[ ! -e snap/db1 && ! -e snap/.velk-matrix/db1.status ]] &&
	ok "--update accepts everything, obsolete entries included" || fail "after --update: $(cat check.txt)"
test_done
