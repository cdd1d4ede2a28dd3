#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the install rules and the Debian package of velk.
#
#   packaging/check_install.sh [--deb] BUILD_DIR
#
# Installs the built tree with DESTDIR into a temporary directory and checks
# that the expected files are there, that nothing was written outside it, and
# that the installed velk prints its help text (-H: exit status 1, the list of
# special words).  With --deb it also builds the .deb with cpack in BUILD_DIR
# and checks its contents and control fields.  Only with VELK_TEST_DPKG=1 in
# the environment, as root where dpkg is available, does it install the
# package on this system, run velk -H and remove it again; without it nothing
# outside BUILD_DIR and a temporary directory changes.
#
# A missing tool skips the step that needs it, with a note; any other problem
# fails the check.
set -u

usage() { echo "usage: $0 [--deb] BUILD_DIR" >&2; exit 2; }

deb=0
build=""
for arg in "$@"; do
	case $arg in
	--deb) deb=1 ;;
	-*) usage ;;
	*) [ -z "$build" ] || usage; build=$arg ;;
	esac
done
[ -n "$build" ] || usage

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
note() { echo "note: $*"; }

if [ ! -f "$build/CMakeCache.txt" ]; then
	echo "FAIL: $build is not a configured CMake build directory"
	exit 1
fi
if ! command -v cmake >/dev/null 2>&1; then
	echo "SKIP: cmake is not installed; install rules not checked"
	exit 0
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$build" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-install.XXXXXX") || exit 1
installed_pkg=0
cleanup()
{
	if [ "$installed_pkg" -eq 1 ]; then
		dpkg -r velk >/dev/null 2>&1
	fi
	rm -rf "$tmp"
}
trap cleanup EXIT

stage="$tmp/stage"
mkdir "$stage"

# The version and the maintainer as configured.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
maintainer=$(cache_value VELK_MAINTAINER)

# Files the install must produce, relative to the root of the staged tree.
# The pages and the changelog are compressed where gzip was found.
gz=""
[ -n "$(cache_value VELK_GZIP | grep -v NOTFOUND)" ] && gz=.gz
expected=(
	usr/bin/velk
	usr/share/man/man1/velk.1$gz
	usr/share/man/man5/velk.5$gz
	usr/share/doc/velk/copyright
	usr/share/doc/velk/changelog$gz
	usr/share/doc/velk/README.md
	usr/share/bash-completion/completions/velk
	usr/share/zsh/vendor-completions/_velk
	usr/share/fish/vendor_completions.d/velk.fish
	usr/share/vim/vimfiles/syntax/velk.vim
	usr/share/vim/vimfiles/ftdetect/velk.vim
	usr/share/vim/vimfiles/compiler/velk.vim
)
# The companion programs built beside velk install beside it, each with its page and its
# completion for bash, zsh and fish.
for prog in velk-lint velk-apply velk-matrix velk-lsp; do
	[ -x "$build/$prog" ] && expected+=("usr/bin/$prog" "usr/share/man/man1/$prog.1$gz"
		"usr/share/bash-completion/completions/$prog" "usr/share/zsh/vendor-completions/_$prog"
		"usr/share/fish/vendor_completions.d/$prog.fish")
done
while IFS= read -r f; do
	expected+=("usr/share/doc/velk/examples/${f#"$root/examples/"}")
done < <(find "$root/examples" -type f | LC_ALL=C sort)

# The same paths on the real system, before the install.
state_of() { stat -c '%s %Y %i' "$1" 2>/dev/null || echo absent; }
declare -A before=()
for f in "${expected[@]}"; do
	before[$f]=$(state_of "/$f")
done

# --- staged install -------------------------------------------------------

if ! DESTDIR="$stage" cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1; then
	fail "cmake --install failed:"
	cat "$tmp/install.log"
	exit 1
fi
ok "DESTDIR=\$tmp cmake --install $build --prefix /usr"

for f in "${expected[@]}"; do
	if [ -f "$stage/$f" ]; then
		ok "installed /$f"
	else
		fail "missing /$f under DESTDIR"
	fi
done
if [ -x "$stage/usr/bin/velk" ]; then
	ok "/usr/bin/velk is executable"
else
	fail "/usr/bin/velk is not executable"
fi

# Every file that the install wrote (install_manifest.txt names them without
# DESTDIR) must lie under the prefix and exist under DESTDIR ...
manifest="$build/install_manifest.txt"
if [ -s "$manifest" ]; then
	bad=0
	while IFS= read -r f; do
		[ -n "$f" ] || continue
		f=${f#"$stage"}
		case $f in
		/usr/*) ;;
		*) fail "installed outside the prefix /usr: $f"; bad=1; continue ;;
		esac
		if [ ! -e "$stage$f" ] && [ ! -L "$stage$f" ]; then
			fail "$f is in install_manifest.txt but not under DESTDIR"
			bad=1
		fi
	done <"$manifest"
	[ "$bad" -eq 0 ] && ok "every file of install_manifest.txt is under DESTDIR/usr"
else
	fail "no install_manifest.txt in $build"
fi
# ... and the staged tree holds nothing outside /usr.
extra=$(cd "$stage" && find . -mindepth 1 -maxdepth 1 ! -name usr)
if [ -n "$extra" ]; then
	fail "DESTDIR holds more than usr/: $extra"
fi
# ... and the real system must be as it was.
for f in "${expected[@]}"; do
	if [ "$(state_of "/$f")" != "${before[$f]}" ]; then
		fail "/$f was changed on the real system"
	fi
done
ok "nothing changed outside DESTDIR"

# The installed program answers -H with the help text and exit status 1.
"$stage/usr/bin/velk" -H >"$tmp/help.out" 2>&1
status=$?
if [ "$status" -eq 1 ]; then
	ok "velk -H exits with status 1"
else
	fail "velk -H exited with status $status, expected 1"
fi
if grep -q -F '#INCLUD' "$tmp/help.out"; then
	ok "velk -H lists #INCLUD"
else
	fail "velk -H output lacks #INCLUD:"
	head -20 "$tmp/help.out"
fi

# Every installed page carries the project's version on its .TH line.
for f in "$stage"/usr/share/man/man[1-8]/*; do
	[ -f "$f" ] || continue
	page=${f#"$stage/usr/share/man/"}
	if { if [ -n "$gz" ]; then gzip -dc "$f"; else cat "$f"; fi; } |
		grep -q "^\.TH .*\"velk $version\""; then
		ok "$page says velk $version on its .TH line"
	else
		fail "$page: the .TH line does not say velk $version"
	fi
done

# --- Debian package -------------------------------------------------------

check_help()
{
	local prog=$1 status
	"$prog" -H >"$tmp/help.out" 2>&1
	status=$?
	if [ "$status" -eq 1 ] && grep -q -F '#INCLUD' "$tmp/help.out"; then
		ok "$prog -H (status 1, lists #INCLUD)"
	else
		fail "$prog -H: status $status, expected 1 and the list of special words"
		head -20 "$tmp/help.out"
	fi
}

if [ "$deb" -eq 1 ]; then
	if ! command -v cpack >/dev/null 2>&1; then
		note "cpack is not installed; package not built"
	else
		rm -f "$build"/velk_*.deb
		if (cd "$build" && cpack -G DEB) >"$tmp/cpack.log" 2>&1; then
			ok "cpack -G DEB"
		else
			fail "cpack -G DEB failed:"
			cat "$tmp/cpack.log"
		fi
		debfile=""
		for d in "$build"/velk_*.deb; do
			[ -f "$d" ] && debfile=$d
		done
		if [ -z "$debfile" ]; then
			fail "no velk_*.deb in $build"
		elif ! command -v dpkg-deb >/dev/null 2>&1; then
			note "dpkg-deb is not installed; package contents not checked"
		else
			ok "built ${debfile##*/}"
			dpkg-deb -c "$debfile" | awk '{print $NF}' | sed 's|^\./||' >"$tmp/deb.list"
			for f in "${expected[@]}"; do
				if grep -q -x -F "$f" "$tmp/deb.list"; then
					ok "package holds /$f"
				else
					fail "package lacks /$f"
				fi
			done
			for field in "Package: velk" "Version: $version" "Section: utils" \
				"Maintainer: $maintainer"; do
				if dpkg-deb -f "$debfile" | grep -q -x -F "$field"; then
					ok "control: $field"
				else
					fail "control file lacks '$field'"
				fi
			done

			if [ "${VELK_TEST_DPKG:-0}" != 1 ]; then
				note "set VELK_TEST_DPKG=1 to install the package on this system and remove it again"
			elif [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null 2>&1; then
				note "not root or no dpkg; package not installed"
			elif dpkg-query -W -f='${Status}' velk 2>/dev/null | grep -q ' installed'; then
				note "a velk package is already installed; not replacing it"
			elif [ -e /usr/bin/velk ]; then
				note "/usr/bin/velk exists outside any package; not overwriting it"
			else
				if dpkg -i "$debfile" >"$tmp/dpkg.log" 2>&1; then
					installed_pkg=1
					ok "dpkg -i ${debfile##*/}"
					check_help /usr/bin/velk
					if dpkg -r velk >"$tmp/dpkg.log" 2>&1; then
						installed_pkg=0
						ok "dpkg -r velk"
					else
						fail "dpkg -r velk failed:"
						cat "$tmp/dpkg.log"
					fi
					if [ -e /usr/bin/velk ]; then
						fail "/usr/bin/velk is still there after dpkg -r"
					fi
				else
					fail "dpkg -i failed:"
					cat "$tmp/dpkg.log"
				fi
			fi
		fi
	fi
fi

if [ "$failures" -ne 0 ]; then
	echo "$failures check(s) failed"
	exit 1
fi
echo "all install checks passed"
