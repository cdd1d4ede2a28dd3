# SPDX-License-Identifier: MIT
# fish completion for velk: the same behaviour as the bash completion.
#
# Completes the options, the file name glued to -f/-F, the directory glued to
# -p/-P, and the names that may be selected: the simple switches (not the
# derived ones, which cannot be set) and the configurations defined by the
# script and by the sources it declares with #SOURCE.  It reads only what velk
# would read: the script of the last -fNAME, or else velk's default script
# (the program path as typed, extension replaced by .ini, in the working
# directory for a bare "velk", never beside the binary on PATH); each name is
# tried again with .ini appended, and #SOURCE names get the -P prefix.
# fish has no history expansion, so a negated name is offered as !NAME.

# The names program: the same text as in the bash and zsh completions.
set -g __velk_names_awk '
function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }
# The line as velk sees it for the first word: no CR, blanks for tabs and
# form feeds, comments removed (";;" is a literal ";").
function clean(line,   out, i, c) {
    gsub(CR, "", line); gsub(TAB, " ", line); gsub(FF, " ", line)
    if (substr(line, 1, 1) == ";" && substr(line, 2, 1) != ";") return ""
    out = ""
    for (i = 1; i <= length(line); i++) {
        c = substr(line, i, 1)
        if (c == ";") {
            if (substr(line, i + 1, 1) != ";") break
            i++
        }
        out = out c
    }
    return out
}
# Opens NAME, else NAME.ini, as velk does; device files are never read.
function openable(name,   line) {
    if (name == "" || name == "-" || name ~ /^[/]dev[/]/) return ""
    if ((getline line < name) >= 0) { close(name); return name }
    if ((getline line < (name ".ini")) >= 0) { close(name ".ini"); return name ".ini" }
    return ""
}
function scan(name,   file, line, word, rest, tag, n) {
    file = openable(name)
    if (file == "" || file in seen) return
    seen[file] = 1
    while ((getline line < file) > 0) {
        line = clean(line)
        if (line !~ /^#/) continue
        n = index(line " ", " ")
        word = toupper(substr(line, 1, n - 1))
        rest = trim(substr(line, n + 1))
        n = index(rest " ", " ")
        tag = substr(rest, 1, n - 1)
        rest = trim(substr(rest, n + 1))
        if (word == "#SOURCE") {
            if (rest != "") queue[++queued] = prefix rest
            continue
        }
        if (word != "#SWITCH" && word != "#CONFIG") continue
        # A switch with an expression is derived and cannot be selected.
        if (word == "#SWITCH" && rest != "") continue
        sub(/^!+/, "", tag)
        tag = toupper(substr(tag, 1, 32))
        if (tag != "" && !(tag in printed)) { printed[tag] = 1; print tag }
    }
    close(file)
}
BEGIN {
    CR = sprintf("%c", 13); TAB = sprintf("%c", 9); FF = sprintf("%c", 12)
    queue[1] = script; queued = 1
    for (i = 1; i <= queued; i++) scan(queue[i])
}
'

function __velk_complete
    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $tokens[1]
    set -l script ''
    set -l prefix ''
    # velk takes the last -f and the last -P, wherever they stand.
    for t in $tokens[2..-1]
        if string match -qr '^[-/][fF]' -- $t
            set script (string sub -s 3 -- $t)
        else if string match -qr '^[-/][pP]' -- $t
            set prefix (string sub -s 3 -- $t)
        end
    end

    # fish patterns know only * and ?: the option letters are matched by regex.
    set -l lead (string sub -l 2 -- $cur)
    if string match -qr '^[-/][fF]' -- $cur
        for f in (__fish_complete_path (string sub -s 3 -- $cur))
            echo $lead$f
        end
        return
    else if string match -qr '^[-/][pP]' -- $cur
        for d in (__fish_complete_directories (string sub -s 3 -- $cur) '')
            echo $lead(string split -f 1 \t -- $d)
        end
        return
    else if string match -q -- '-*' $cur
        printf '%s\n' -D -F -H -P -T -V -d -f -h -p -t -v
        return
    end

    if test -z "$script"
        string match -q '~/*' -- $prog; and set prog $HOME/(string sub -s 3 -- $prog)
        set -l tail (string replace -r '.*[/\\\\]' '' -- $prog)
        if string match -q '*.*' -- $tail
            set script (string replace -r '\.[^.]*$' '' -- $prog).ini
        else
            set script $prog.ini
        end
    end

    set -l bang (string match -r '^!*' -- $cur)
    set -l stem (string sub -s (math (string length -- "$bang") + 1) -- $cur)
    set -l lower 0
    string match -qr '[a-z]' -- $stem; and set lower 1
    set -l upstem (string upper -- $stem)
    for name in (awk -v script="$script" -v prefix="$prefix" $__velk_names_awk </dev/null 2>/dev/null)
        string match -q -- "$upstem*" $name; or continue
        test $lower = 1; and set name (string lower -- $name)
        echo $bang$name
        test -z "$cur"; and echo !$name
    end
end

complete -c velk -f -a '(__velk_complete)'
