#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds velk in Release, generates the workloads, checks that every peer produces velk's
# output, times velk, every installed peer and cat of each script (the floor: reading the input
# and writing a file), and prints a table and the verdicts.
#
# Usage: bench/run.sh [N] [RUNS] [BUILD_DIR]
#   N          text lines per workload (default 1000000)
#   RUNS       timed runs per tool and workload (default 5); the median wall time is reported
#   BUILD_DIR  where velk is built and the workloads are written (default: build-bench
#              beside bench/)
# Environment: KEEP_WORKLOADS=1 keeps the generated files (about 1.5 GB in all at N=1000000);
# by default each workload's files are removed once it has been timed.
# Every timed run is also written to BUILD_DIR/bench-log.txt.
#
# Exit status: 0 when the report was printed, whatever the verdicts; 1 when something went
# wrong (build, generation, a tool that failed, or a peer whose output differs from velk's).
set -euo pipefail
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")
N=${1:-1000000}
RUNS=${2:-5}
BUILD=${3:-$ROOT/build-bench}
SIZES=(10 200)
WORKLOADS=(cond macro nested)

die() { echo "run.sh: $*" >&2; exit 1; }
[[ $N =~ ^[0-9]+$ && $N -gt 0 ]] || die "N must be a positive integer"
[[ $RUNS =~ ^[0-9]+$ && $RUNS -gt 0 ]] || die "RUNS must be a positive integer"

mkdir -p "$BUILD"
BUILD=$(cd "$BUILD" && pwd)
LOG=$BUILD/bench-log.txt
: >"$LOG"

# ---- build -----------------------------------------------------------------------------
echo "Building velk (Release) in $BUILD ..."
if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release &&
       cmake --build "$BUILD" -j "$(nproc)" --target velk; } >>"$LOG" 2>&1; then
  tail -n 30 "$LOG" >&2
  die "the build failed (log: $LOG)"
fi
VELK=$BUILD/velk
[[ -x $VELK ]] || die "no velk binary at $VELK"

# ---- tools -----------------------------------------------------------------------------
# Each peer with the workloads it runs. envsubst only expands variables, so it runs the macro
# workload alone.
declare -A PEER_WORKLOADS=([m4]="cond macro nested" [mcpp]="cond macro nested"
                           [gpp]="cond macro nested" [envsubst]="macro")
PEERS=()
NOTES=()
for p in m4 mcpp gpp envsubst; do
  if command -v "$p" >/dev/null 2>&1; then
    PEERS+=("$p")
  else
    pkg=$p; [[ $p == envsubst ]] && pkg=gettext-base
    NOTES+=("$p is not installed: skipped (Debian package $pkg)")
  fi
done

GTIME=
if [[ -x /usr/bin/time ]] && /usr/bin/time --version 2>&1 | grep -q GNU; then
  GTIME=/usr/bin/time
else
  NOTES+=("GNU time (/usr/bin/time) is not installed: peak RSS not measured (Debian package time)")
fi

now() {
  if [[ -n ${EPOCHREALTIME:-} ]]; then echo "$EPOCHREALTIME"; else date +%s.%N; fi
}

# Every tool runs in the same small environment, so that the results do not depend on the
# caller's (velk and envsubst look names up in it), and no QMnnn macro name is an environment
# variable, which velk would find first.
CLEAN_ENV=(env -i "PATH=$PATH" LC_ALL=C)

# ---- running one tool ------------------------------------------------------------------
# run_tool TOOL: runs TOOL on the workload in the current folder; sets T (wall seconds),
# M (peak RSS in KiB, or "n/a") and OUTFILE. A tool that fails ends the run.
run_tool() {
  local tool=$1 in=/dev/null out t0 t1 rc=0
  local -a cmd args
  case $tool in
    velk)     read -ra args <velk.args || true; cmd=("${CLEAN_ENV[@]}" "$VELK" -fscript.ini "${args[@]}")
              out=$BUILD/velk-stdout.txt; OUTFILE=velk.out ;;
    m4)       read -ra args <m4.args || true; cmd=("${CLEAN_ENV[@]}" m4 "${args[@]}" input.m4); out=out.m4 ;;
    mcpp)     read -ra args <mcpp.args || true; cmd=("${CLEAN_ENV[@]}" mcpp "${args[@]}" input.c); out=out.mcpp ;;
    gpp)      read -ra args <gpp.args || true; cmd=("${CLEAN_ENV[@]}" gpp "${args[@]}" input.gpp); out=out.gpp ;;
    envsubst) mapfile -t args <env.vars; cmd=("${CLEAN_ENV[@]}" "${args[@]}" envsubst); in=input.env
              out=out.envsubst ;;
    cat)      cmd=("${CLEAN_ENV[@]}" cat script.ini); out=out.cat ;;
  esac
  [[ $tool == velk ]] || OUTFILE=$out
  rm -f "$OUTFILE"
  if [[ -n $GTIME ]]; then
    t0=$(now)
    "$GTIME" -f '%M' -o "$BUILD/rss.txt" "${cmd[@]}" <"$in" >"$out" 2>>"$LOG" || rc=$?
    t1=$(now)
    M=$(tail -n 1 "$BUILD/rss.txt")
  else
    t0=$(now)
    "${cmd[@]}" <"$in" >"$out" 2>>"$LOG" || rc=$?
    t1=$(now)
    M=n/a
  fi
  if [[ $rc -ne 0 ]]; then
    [[ $tool == velk ]] && tail -n 5 "$out" >&2
    die "$tool failed with status $rc in $PWD (log: $LOG)"
  fi
  T=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
}

# check_output TOOL FILE: FILE must equal velk.out byte for byte. mcpp keeps blank lines for
# some of the directive lines it removes; the workloads have no empty text line, so the one
# normalisation allowed, for every tool alike, is the removal of empty lines on both sides.
check_output() {
  local tool=$1 file=$2
  if cmp -s velk.out "$file"; then
    CHECK="identical"
  elif cmp -s <(grep -v '^$' velk.out) <(grep -v '^$' "$file"); then
    CHECK="identical after removing empty lines"
  else
    echo "run.sh: MISMATCH: $tool's output differs from velk's in $PWD" >&2
    diff <(grep -v '^$' velk.out) <(grep -v '^$' "$file") | head -n 10 >&2 || true
    echo "run.sh: the files are kept: $PWD/velk.out and $PWD/$file" >&2
    exit 1
  fi
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 }
  END { if (NR % 2) printf "%.6f", v[(NR + 1) / 2]; else printf "%.6f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
minmax() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f-%.3f", a, b }'; }
maxof() { tr ' ' '\n' | grep -v '^$' | awk '$1 == "n/a" { na = 1 } $1 + 0 > m { m = $1 + 0 }
  END { if (na) print "n/a"; else print m }'; }

declare -A TIMES RSS LINES
echo "velk: $VELK"
echo "peers: ${PEERS[*]:-none}"
for note in "${NOTES[@]}"; do echo "note: $note"; done

for S in "${SIZES[@]}"; do
  WDIR=$BUILD/workloads/N$N-S$S
  rm -rf "$WDIR"
  echo "Generating workloads N=$N S=$S in $WDIR ..."
  "$HERE/gen_workloads.sh" "$N" "$S" "$WDIR" || die "the workload generator failed"
done

tools_for() { # workload: prints velk, cat and the peers that run it
  local p list="velk cat"
  for p in "${PEERS[@]}"; do
    [[ " ${PEER_WORKLOADS[$p]} " == *" $1 "* ]] && list+=" $p"
  done
  echo "$list"
}

for w in "${WORKLOADS[@]}"; do
  read -ra tools <<<"$(tools_for "$w")"
  # One untimed run of each tool checks its output (and warms the page cache).
  for S in "${SIZES[@]}"; do
    cd "$BUILD/workloads/N$N-S$S/$w"
    LINES[$w.$S]=$(cat lines)
    for tool in "${tools[@]}"; do
      run_tool "$tool"
      if [[ $tool == velk ]]; then
        [[ -s velk.out ]] || die "velk wrote no output in $PWD"
        echo "  $w S=$S: velk wrote $(wc -l <velk.out) lines"
      elif [[ $tool == cat ]]; then
        cmp -s script.ini out.cat || die "cat did not copy script.ini in $PWD"
        rm -f out.cat
      else
        check_output "$tool" "$OUTFILE"
        echo "  $w S=$S: $tool output $CHECK"
        rm -f "$OUTFILE"
      fi
    done
  done
  # Timed runs: in each round every tool runs once at each S, so that drift of the machine
  # falls on all of them alike.
  echo "  $w: $RUNS timed rounds ..."
  for ((r = 1; r <= RUNS; r++)); do
    for S in "${SIZES[@]}"; do
      cd "$BUILD/workloads/N$N-S$S/$w"
      for tool in "${tools[@]}"; do
        run_tool "$tool"
        TIMES[$w.$S.$tool]+="$T "
        RSS[$w.$S.$tool]+="$M "
      done
    done
  done
  for S in "${SIZES[@]}"; do
    for tool in "${tools[@]}"; do
      echo "times $w S=$S $tool: ${TIMES[$w.$S.$tool]}(s); peak RSS ${RSS[$w.$S.$tool]}(KiB)" >>"$LOG"
    done
    cd "$BUILD/workloads/N$N-S$S/$w"
    rm -f out.* velk.out
  done
  cd "$BUILD"
  if [[ ${KEEP_WORKLOADS:-0} != 1 ]]; then
    for S in "${SIZES[@]}"; do rm -rf "$BUILD/workloads/N$N-S$S/$w"; done
  fi
done

# ---- report ----------------------------------------------------------------------------
declare -A MED PEAK
for key in "${!TIMES[@]}"; do
  MED[$key]=$(median <<<"${TIMES[$key]}")
  PEAK[$key]=$(maxof <<<"${RSS[$key]}")
done

echo
echo "velk benchmark: N=$N text lines per workload, $RUNS runs per tool, median wall time"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); host: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | sed 's/.*: //')"
rev=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
[[ -n $(git -C "$ROOT" status --porcelain -- src 2>/dev/null) ]] && rev="$rev + uncommitted changes in src/"
echo "velk: $rev"
for p in "${PEERS[@]}"; do
  case $p in
    m4) v=$(m4 --version | head -n 1) ;;
    mcpp) v=$(mcpp -v 2>&1 </dev/null | grep -m1 -o 'MCPP V[^ ]*' || echo mcpp) ;;
    gpp) v=$(gpp --version 2>&1 | head -n 1) ;;
    envsubst) v=$(envsubst --version | head -n 1) ;;
  esac
  echo "peer: $v"
done
echo
fmt="| %-8s | %4s | %-9s | %10s | %12s | %13s | %10s |\n"
printf "$fmt" workload S tool "median s" "lines/s" "peak RSS KiB" "velk/tool"
printf "$fmt" -------- ---- --------- ---------- ------------ ------------- ----------
for w in "${WORKLOADS[@]}"; do
  for S in "${SIZES[@]}"; do
    for tool in velk cat m4 mcpp gpp envsubst; do
      key=$w.$S.$tool
      [[ -n ${MED[$key]:-} ]] || continue
      lps=$(awk -v n="${LINES[$w.$S]}" -v t="${MED[$key]}" 'BEGIN { printf "%.0f", n / t }')
      if [[ $tool == velk ]]; then ratio=-; else
        ratio=$(awk -v a="${MED[$w.$S.velk]}" -v b="${MED[$key]}" 'BEGIN { printf "%.3f", a / b }')
      fi
      printf "$fmt" "$w" "$S" "$tool" "$(printf %.3f "${MED[$key]}")" "$lps" "${PEAK[$key]}" "$ratio"
    done
  done
done

echo
echo "Verdicts"
echo "Target 1: velk median <= 0.25 x the fastest peer, per workload and S"
for w in "${WORKLOADS[@]}"; do
  for S in "${SIZES[@]}"; do
    best= bestt=
    for p in "${PEERS[@]}"; do
      t=${MED[$w.$S.$p]:-}
      [[ -n $t ]] || continue
      if [[ -z $bestt ]] || awk -v a="$t" -v b="$bestt" 'BEGIN { exit !(a < b) }'; then
        best=$p bestt=$t
      fi
    done
    if [[ -z $best ]]; then
      printf "  %-7s S=%-4s no peer ran: no verdict\n" "$w" "$S"
      continue
    fi
    awk -v w="$w" -v s="$S" -v v="${MED[$w.$S.velk]}" -v p="$best" -v t="$bestt" 'BEGIN {
      r = v / t
      printf "  %-7s S=%-4s velk %.3f s, fastest peer %s %.3f s: ratio %.3f  %s\n", w, s, v, p, t, r,
             (r <= 0.25 ? "PASS" : "FAIL (target 0.25)") }'
  done
done
echo "Target 2: velk at S=200 within 25% of velk at S=10, per workload (medians; range of the runs)"
for w in "${WORKLOADS[@]}"; do
  awk -v w="$w" -v a="${MED[$w.10.velk]}" -v b="${MED[$w.200.velk]}" \
      -v ra="$(minmax <<<"${TIMES[$w.10.velk]}")" -v rb="$(minmax <<<"${TIMES[$w.200.velk]}")" 'BEGIN {
    r = b / a
    printf "  %-7s S=10 %.3f s (%s), S=200 %.3f s (%s): S=200/S=10 %.3f  %s\n", w, a, ra, b, rb, r,
           (r <= 1.25 ? "PASS" : "FAIL (target 1.25)") }'
done
echo "Target 3: velk median <= 10 x the median of cat of the same script, per workload and S"
for w in "${WORKLOADS[@]}"; do
  for S in "${SIZES[@]}"; do
    awk -v w="$w" -v s="$S" -v v="${MED[$w.$S.velk]}" -v c="${MED[$w.$S.cat]}" 'BEGIN {
      r = v / c
      printf "  %-7s S=%-4s velk %.3f s, cat %.3f s: ratio %.1f  %s\n", w, s, v, c, r,
             (r <= 10 ? "PASS" : "FAIL (target 10)") }'
  done
done
echo "velk peak memory (max RSS over the timed runs):"
for w in "${WORKLOADS[@]}"; do
  printf "  %-7s S=10 %s KiB, S=200 %s KiB\n" "$w" "${PEAK[$w.10.velk]}" "${PEAK[$w.200.velk]}"
done
for note in "${NOTES[@]}"; do echo "note: $note"; done
exit 0
