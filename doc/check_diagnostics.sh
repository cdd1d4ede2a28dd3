#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every message velk can print is explained in the manual pages.
#
#   doc/check_diagnostics.sh
#
# Collects the message texts from the sources of velk (all of src/ except the
# unit tests and the folders of the companion programs, so that code may move
# between files freely) and looks for each in velk(1) and velk(5) as groff
# renders them.  A message is a string literal that is
#   - the first argument of a Report...() call (errors and warnings),
#   - given to printf/fputs/puts and starts with "Error" or "Stack overflow"
#     (the fixed texts printed without a location),
#   - the value of a named message (Msg... in common/messages.h), or
#   - anywhere else (a table, a variable, an argument handed on to the
#     reporting code) and reads like a sentence: a letter, then a lower-case
#     letter or an apostrophe, and at least two words.
# Literals inside printf/fputs calls otherwise are trace, verbose, listing and
# help output, and those of static_assert speak to developers: no diagnostics.  A message with %s holes is checked piece by
# piece.  Needs perl and groff; without groff it prints "SKIP: ...".
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# The companion programs document their own messages in their own pages.
companions='lint|apply|matrix|lsp'

for tool in groff perl; do
	if ! command -v "$tool" >/dev/null 2>&1; then
		echo "SKIP: $tool is not installed; the diagnostics of the manual pages are not checked"
		exit 0
	fi
done

mapfile -t sources < <(cd "$root" && find src -type f \( -name '*.cpp' -o -name '*.h' \) \
	! -name '*_test.cpp' | grep -Ev "^src/($companions)/" | LC_ALL=C sort)
if [ "${#sources[@]}" -eq 0 ]; then
	echo "FAIL: no sources found under $root/src"
	exit 1
fi

# One message a line: FILE TAB TEXT, the text with its C escapes as written.
messages=$(cd "$root" && perl -e '
use strict; use warnings;
my %seen;
for my $file (@ARGV) {
    open my $fh, "<", $file or die "$file: $!\n";
    local $/; my $src = <$fh>; close $fh;
    # Comments become blanks; string and character literals stay.
    $src =~ s{("(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27)|//[^\n]*|/\*.*?\*/}{defined $1 ? $1 : " "}gse;
    my @open;    # one entry per open bracket: [name of the call or "", argument index]
    my $i = 0;
    while ($i < length $src) {
        my $c = substr($src, $i, 1);
        if ($c eq "\"") {
            pos($src) = $i;
            my $start = $i;
            my $text = "";
            $text .= $1 while $src =~ /\G\s*"((?:\\.|[^"\\])*)"/gc;
            $i = pos($src);
            my ($call, $arg) = @{ $open[-1] // ["", 0] };
            my $message;
            if ($call =~ /^Report\w*$/) {
                $message = $arg == 0;
            } elsif ($call =~ /^(?:std::)?(?:printf|fputs|puts|fprintf)$/) {
                $message = $text =~ /^(?:\\n)*(?:Error|Stack overflow)/;
            } elsif ($call =~ /^(?:(?:std::)?snprintf|static_assert)$/) {
                $message = 0;
            } elsif (substr($src, $start > 80 ? $start - 80 : 0, $start > 80 ? 80 : $start) =~ /\bMsg\w*\[\]\s*=\s*$/) {
                $message = 1;    # a named message of common/messages.h
            } else {
                $message = $text =~ /^[A-Za-z][a-z\x27]/ && $text =~ /\S \S/;
            }
            print "$file\t$text\n" if $message && !$seen{$text}++;
            next;
        }
        if ($c eq "\x27") {
            pos($src) = $i;
            $src =~ /\G\x27(?:\\.|[^\x27\\])*\x27/gc;
            $i = pos($src);
            next;
        }
        if ($c eq "(") {
            my ($name) = substr($src, 0, $i) =~ /((?:\w+::)*\w+)\s*$/;
            push @open, [$name // "", 0];
        } elsif ($c eq "{" || $c eq "[") {
            push @open, ["", 0];
        } elsif ($c eq ")" || $c eq "}" || $c eq "]") {
            pop @open;
        } elsif ($c eq "," && @open) {
            $open[-1][1]++;
        }
        $i++;
    }
}' "${sources[@]}")
count=$(printf '%s\n' "$messages" | grep -c .)
if [ "$count" -lt 10 ]; then
	echo "FAIL: only $count messages found in src/; the extraction no longer matches the code"
	exit 1
fi

# The pages as a reader sees them, on one long line: no line breaks, no
# hyphenation, one blank between words.
pages=$(for page in "$here/velk.1" "$here/velk.5"; do
	groff -man -Tascii -rLL=3000n -P-cbou "$page" 2>/dev/null
done | tr '\n' ' ' | tr -s ' ')

missing=0
while IFS=$'\t' read -r file text; do
	# Undo the C escapes that messages use, then cut at the conversions.
	plain=$(printf '%s' "$text" | sed -e 's/\\n/ /g' -e 's/\\t/ /g' -e 's/\\"/"/g' -e 's/\\\\/\\/g')
	pieces=$(printf '%s' "$plain" | sed -e 's/%[-0-9.]*l*[sdcu]/\n/g')
	while IFS= read -r piece; do
		piece=$(printf '%s' "$piece" | tr -s ' ' | sed -e 's/^ //' -e 's/ $//')
		# Punctuation alone ("'" around a hole) says nothing.
		[[ $piece == *[[:alnum:]]* ]] || continue
		if [[ $pages != *"$piece"* ]]; then
			echo "FAIL: $file: \"$plain\": \"$piece\" is not in velk(1) or velk(5)"
			missing=$((missing + 1))
		fi
	done <<<"$pieces"
done <<<"$messages"

if [ "$missing" -ne 0 ]; then
	echo "$missing piece(s) of $count messages undocumented: explain them in the DIAGNOSTICS of doc/velk.1 or doc/velk.5"
	exit 1
fi
echo "ok: all $count messages of src/ are explained in velk(1) and velk(5)"
