#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of a configured build in a temporary directory and
# runs lintian on it: any error or warning fails the check; lintian's
# informational notes are shown and do not.
#
#   packaging/check_lintian.sh BUILD_DIR
#
# Without lintian, cpack or dpkg-deb it prints "SKIP: ..." and succeeds.
set -u

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
	echo "usage: $0 BUILD_DIR (a configured CMake build directory)"
	exit 2
fi
build=$(cd "$1" && pwd)
for tool in lintian cpack dpkg-deb; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed; the package is not checked by lintian"
		exit 0
	fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velk-lintian.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT

if ! (cd "$build" && cpack -G DEB -B "$tmp") >"$tmp/cpack.log" 2>&1; then
	echo "FAIL: cpack -G DEB failed:"
	cat "$tmp/cpack.log"
	exit 1
fi
deb=$(find "$tmp" -maxdepth 1 -name 'velk_*.deb' | head -n 1)
if [ -z "$deb" ]; then
	echo "FAIL: cpack made no velk_*.deb"
	exit 1
fi

# lintian warns that it runs as root; that line is about the checker, not the package.
# lintian leaves cache files in TMPDIR: give it ours, which goes at exit.
mkdir "$tmp/lintian-tmp"
TMPDIR=$tmp/lintian-tmp lintian --display-info "$deb" >"$tmp/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges' "$tmp/lintian.log"
if [ "$status" -gt 1 ]; then
	echo "FAIL: lintian could not check ${deb##*/} (status $status)"
	exit 1
fi
if grep -q '^[EW]: ' "$tmp/lintian.log"; then
	echo "FAIL: lintian reports errors or warnings for ${deb##*/}"
	exit 1
fi
echo "ok: lintian finds no error or warning in ${deb##*/}"
