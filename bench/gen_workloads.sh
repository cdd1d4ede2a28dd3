#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the benchmark workloads for velk and the same workloads in the languages of the peers.
#
# Usage: bench/gen_workloads.sh N S OUTDIR [SEED]
#
#   N       number of text lines in each workload
#   S       number of switches (cond, nested) or macros (macro)
#   OUTDIR  created if needed; receives the folders cond/, macro/ and nested/
#   SEED    seed of the generator (default 20020410); the same arguments give the same files
#
# Every folder holds:
#   script.ini     the velk script; it writes velk.out in the folder velk runs in
#   velk.args      command-line names for velk, one line, blank separated (may be empty)
#   input.m4       GNU m4 input, m4.args its options
#   input.c        mcpp input, mcpp.args its options
#   input.gpp      gpp input, gpp.args its options
#   input.env      envsubst input and env.vars its environment, NAME=value a line (macro only)
#   lines          the number of text lines (N)
#
# The text lines use a fixed vocabulary that no peer treats as a macro name or as syntax:
# no quotes, commas, parentheses, '#', ';', '%', '$', '_' or '//'.
set -euo pipefail

if [[ $# -lt 3 || $# -gt 4 ]]; then
  echo "usage: $0 N S OUTDIR [SEED]" >&2
  exit 2
fi
N=$1 S=$2 OUT=$3 SEED=${4:-20020410}
[[ $N =~ ^[0-9]+$ && $N -gt 0 ]] || { echo "$0: N must be a positive integer" >&2; exit 2; }
[[ $S =~ ^[0-9]+$ && $S -gt 0 && $S -le 1000 ]] || { echo "$0: S must be 1..1000" >&2; exit 2; }
[[ $SEED =~ ^[0-9]+$ && $SEED -gt 0 && $SEED -lt 2147483647 ]] || { echo "$0: bad SEED" >&2; exit 2; }

# The part shared by the three generators: the random numbers (Park-Miller, exact in the
# doubles of any awk), the text of a line, the switch table and the expressions.
read -r -d '' COMMON <<'AWK' || true
function rnd(n) { seed = (seed * 16807) % 2147483647; return seed % n }
function init(   i, n) {
  n = split("alpha bravo cedar delta ember fjord glade harbor island juniper kestrel " \
            "lumen meadow nimbus orchid pebble quartz raven sierra timber umber vertex " \
            "willow yarrow zephyr", W, " ")
  NW = n
  for (i = 0; i < S; i++) SW[i] = sprintf("S%03d", i)
  CI["&"] = "&&"; CI["|"] = "||"
}
# The text of text line number i (1-based).
function text(i,   a, b, c, d, e) {
  a = W[1 + rnd(NW)]; b = W[1 + rnd(NW)]; c = W[1 + rnd(NW)]; d = W[1 + rnd(NW)]
  e = W[1 + rnd(NW)]
  return sprintf("%s.%s = %s-%d /srv/%s/%s level %d", a, b, c, i, d, e, rnd(100))
}
# One operand, possibly negated: OP_P (postfix word) and OP_I (infix).
function operand(   k) {
  k = rnd(S)
  OP_P = (rnd(4) == 0 ? "!" : "") SW[k]
  OP_I = OP_P
}
function opword() { return rnd(2) ? "&" : "|" }
# An expression over 1 to 3 switches: P in velk's postfix, I in C/m4 infix, fully parenthesised.
function genexpr(   n, p1, i1, p2, i2, p3, i3, o1, o2) {
  n = 1 + rnd(3)
  operand(); p1 = OP_P; i1 = OP_I
  if (n == 1) { P = p1; I = i1; return }
  operand(); p2 = OP_P; i2 = OP_I
  o1 = opword()
  if (n == 2) {
    P = p1 " " p2 " " o1; I = "(" i1 " " CI[o1] " " i2 ")"
  } else {
    operand(); p3 = OP_P; i3 = OP_I
    o2 = opword()
    if (rnd(2)) {
      P = p1 " " p2 " " o1 " " p3 " " o2
      I = "((" i1 " " CI[o1] " " i2 ") " CI[o2] " " i3 ")"
    } else {
      P = p1 " " p2 " " p3 " " o2 " " o1
      I = "(" i1 " " CI[o1] " (" i2 " " CI[o2] " " i3 "))"
    }
  }
  if (rnd(8) == 0) { P = P " !"; I = "!" I }
}
# Switch definitions. Every fourth switch (1, 5, 9, ...) is also named on the command line,
# with the opposite of its script value, so the command line decides it.
function switches(withargs,   i, j, v, va, ma, F) {
  va = ""; ma = ""
  # The values the run ends with: half of them true, in a shuffled order.
  for (i = 0; i < S; i++) F[i] = (i < int(S / 2))
  for (i = S - 1; i > 0; i--) { j = rnd(i + 1); v = F[i]; F[i] = F[j]; F[j] = v }
  for (i = 0; i < S; i++) {
    v = (withargs && i % 4 == 1) ? 1 - F[i] : F[i]
    print "#SWITCH " (v ? "" : "!") SW[i] > VELK
    print "ifdef(`" SW[i] "',,`define(`" SW[i] "'," v ")')dnl" > M4
    print "#ifndef " SW[i] "\n#define " SW[i] " " v "\n#endif" > CPP
    print "#ifndef " SW[i] "\n#define " SW[i] " " v "\n#endif" > GPP
    if (withargs && i % 4 == 1) {
      va = va (va == "" ? "" : " ") (v ? "!" : "") SW[i]
      ma = ma (ma == "" ? "" : " ") "-D" SW[i] "=" (1 - v)
    }
  }
  print va > (DIR "/velk.args")
  print ma > (DIR "/m4.args")
  print ma " -P -@old -k" > (DIR "/mcpp.args")
  print ma > (DIR "/gpp.args")
}
function open_files() {
  VELK = DIR "/script.ini"; M4 = DIR "/input.m4"; CPP = DIR "/input.c"; GPP = DIR "/input.gpp"
  print N > (DIR "/lines")
}
function close_files() {
  close(VELK); close(M4); close(CPP); close(GPP)
  close(DIR "/velk.args"); close(DIR "/m4.args"); close(DIR "/mcpp.args")
  close(DIR "/gpp.args"); close(DIR "/lines")
}
AWK

# (a) cond: every text line guarded by a margin expression.
read -r -d '' COND <<'AWK' || true
BEGIN {
  init(); open_files()
  print "#MARGIN 24" > VELK
  switches(1)
  print "#FILE OUT velk.out\n#SEND OUT" > VELK
  for (i = 1; i <= N; i++) {
    genexpr(); t = text(i)
    printf "%-24s%s\n", P, t > VELK
    print "ifelse(eval(" I "),1,``" t "\n'')dnl" > M4
    print "#if " I "\n" t "\n#endif" > CPP
    print "#if " I "\n" t "\n#endif" > GPP
  }
  close_files()
}
AWK

# (b) macro: every text line holds two macro references.
read -r -d '' MACRO <<'AWK' || true
BEGIN {
  init(); open_files()
  ENV = DIR "/input.env"; VARS = DIR "/env.vars"
  print "#MARGIN 0" > VELK
  for (i = 0; i < S; i++) {
    name = sprintf("QM%03d", i)
    v1 = W[1 + rnd(NW)]; v2 = W[1 + rnd(NW)]
    val = sprintf("%s-%d.%s", v1, i, v2)
    M[i] = name
    print "#DEFINE " name " " val > VELK
    print "define(`" name "',`" val "')dnl" > M4
    print "#define " name " " val > CPP
    print "#define " name " " val > GPP
    print name "=" val > VARS
  }
  print "" > (DIR "/velk.args"); print "" > (DIR "/m4.args")
  print "-P -@old -k" > (DIR "/mcpp.args"); print "" > (DIR "/gpp.args")
  print "#FILE OUT velk.out\n#SEND OUT" > VELK
  for (i = 1; i <= N; i++) {
    a = M[rnd(S)]; b = M[rnd(S)]
    w1 = W[1 + rnd(NW)]; w2 = W[1 + rnd(NW)]; w3 = W[1 + rnd(NW)]
    head = sprintf("%s.%d = ", w1, i); tail = " " w2 " " w3
    print head "%" a "%/%" b "%" tail > VELK
    print head a "/" b tail > M4
    print head a "/" b tail > CPP
    print head a "/" b tail > GPP
    print head "${" a "}/${" b "}" tail > ENV
  }
  close(ENV); close(VARS)
  close_files()
}
AWK

# (c) nested: #IF/#ELSE/#ENDIF blocks nested 4 deep around runs of 1 to 6 text lines.
read -r -d '' NESTED <<'AWK' || true
function run(   r) {
  for (r = 1 + rnd(6); r > 0 && left > 0; r--) {
    t = text(N - left + 1); left--
    print t > VELK; print t > M4; print t > CPP; print t > GPP
  }
}
function block(d) {
  genexpr()
  print "#IF " P > VELK; print "VIF(`" I "')dnl" > M4
  print "#if " I > CPP; print "#if " I > GPP
  run()
  if (d < 4) block(d + 1)
  run()
  print "#ELSE" > VELK; print "VELSE()dnl" > M4; print "#else" > CPP; print "#else" > GPP
  run()
  if (d < 4 && rnd(2)) block(d + 1)
  print "#ENDIF" > VELK; print "VENDIF()dnl" > M4; print "#endif" > CPP; print "#endif" > GPP
}
BEGIN {
  init(); open_files()
  print "#MARGIN 0" > VELK
  switches(0)
  print "#FILE OUT velk.out\n#SEND OUT" > VELK
  # m4 has no block conditional: a stack of states kept with pushdef, and the text of a
  # false block sent to the discarded diversion -1.
  print "define(`_vk_on',1)dnl" > M4
  print "define(`_vk_sync',`divert(ifelse(_vk_on,1,0,-1))')dnl" > M4
  print "define(`VIF',`pushdef(`_vk_out',_vk_on)pushdef(`_vk_on',ifelse(_vk_on,1,`eval($1)',0))_vk_sync()')dnl" > M4
  print "define(`VELSE',`define(`_vk_on',ifelse(_vk_out,1,ifelse(_vk_on,1,0,1),0))_vk_sync()')dnl" > M4
  print "define(`VENDIF',`popdef(`_vk_on')popdef(`_vk_out')_vk_sync()')dnl" > M4
  left = N
  while (left > 0) block(1)
  close_files()
}
AWK

gen() { # name program
  local dir="$OUT/$1"
  mkdir -p "$dir"
  rm -f "$dir"/input.env "$dir"/env.vars
  awk -v N="$N" -v S="$S" -v seed="$SEED" -v DIR="$dir" "$COMMON
$2"
}
gen cond "$COND"
gen macro "$MACRO"
gen nested "$NESTED"
