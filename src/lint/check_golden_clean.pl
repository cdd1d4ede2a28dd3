#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# Runs velk-lint over every golden case that velk runs successfully (no "status" section, or
# status 0, and no other program), in the case's own files, arguments and environment, and
# fails when a finding at warning or above is reported, except for the cases listed below.
#
#   perl check_golden_clean.pl <velk-lint> <tests/golden>
use strict;
use warnings;
use File::Path qw(make_path remove_tree);
use File::Temp qw(tempdir);
use File::Basename qw(dirname basename);
use Cwd qw(abs_path);

# Valid cases that deliberately do what velk-lint warns about, each with its reason.
my %expected_findings = (
    bad_wildcard_many_stars => 'a wildcard that matches nothing, on purpose (VL502, VL503)',
    config_lazy_selection_late_names => 'expands a name nothing answers, on purpose (VL101)',
    config_show_dump_listings => 'a configuration that names undefined switches and is never applied (VL401)',
    dispatch_empty_values => '#EMPTY given words, to show they count as 0 (VL306)',
    dispatch_false_block_skips_words => 'directives velk would stop on, inside a false block on purpose (VL501, VL801)',
    dispatch_if_block_spans_include => 'a block opened in an included source and closed in the includer (VL203)',
    example_workstation => 'the bundled example as it was, whose USER macro the environment hides (VL102)',
    expand_lookup_order => 'macros named like environment variables, to show the environment wins (VL102)',
    expand_percent_rules => 'unpaired and unanswered %NAME% sequences, on purpose (VL101)',
    expand_trace_lookups => 'a name nothing answers, to show its trace (VL101)',
    fdir_read_several_in_declaration_order => 'a #READ wildcard that matches nothing, on purpose (VL502)',
    file_dump_table_states => 'leaves a file with an open last line, to show the table (VL704)',
    macro_define_redef_dump => 'expands names nothing answers, on purpose (VL101)',
    pipeline_same_as_last_needs_no_selection => 'a mistyped selection name that velk never checks (VL401)',
    pipeline_special_word_recognition => 'words that look like special words and are not (VL201)',
    send_multi_file_line_state => 'leaves a file with an open last line on purpose (VL704)',
    send_underscore_rules => 'ends a file with an open line on purpose (VL704)',
    send_wildcard_patterns => 'text before #SEND and wildcards that match nothing, on purpose (VL502, VL503)',
);

my ($lint, $dir) = @ARGV;
die "usage: $0 <velk-lint> <golden-dir>\n" unless $lint && $dir && -x $lint && -d $dir;
$lint = abs_path($lint);

sub decode {
    my ($text) = @_;
    $text =~ s/<REPEAT (\d+):([^>]*)>/$2 x $1/ge;
    $text =~ s/<CR>/\r/g;
    $text =~ s/<TAB>/\t/g;
    $text =~ s/<NUL>/\0/g;
    $text =~ s/<x([0-9A-Fa-f]{2})>/chr(hex($1))/ge;
    return $text;
}

sub content {
    my @lines = @_;
    my $out = '';
    for my $l (@lines) {
        if ($l =~ s/<NOEOL>$//) { $out .= decode($l); }
        else { $out .= decode($l) . "\n"; }
    }
    return $out;
}

my $work_root = tempdir("velk-lint-golden.XXXXXX", TMPDIR => 1, CLEANUP => 1);
my ($checked, $failed, $skipped) = (0, 0, 0);
opendir(my $dh, $dir) or die "$dir: $!\n";
for my $case (sort grep { /\.case$/ } readdir($dh)) {
    open(my $fh, '<', "$dir/$case") or die "$case: $!\n";
    my @sections;
    while (my $line = <$fh>) {
        chomp $line;
        if ($line =~ /^=== (\S+)(?: (.*))?$/) { push @sections, [$1, $2, []]; next; }
        push @{$sections[-1][2]}, $line if @sections;
    }
    close $fh;
    my %single;
    $single{$_->[0]} = $_->[2] for grep { $_->[0] !~ /^(file|dir|outfile|nofile)$/ } @sections;
    my $status = $single{status} ? $single{status}[0] : 0;
    my $program = $single{program} ? $single{program}[0] : 'velk';
    if ($status ne '0' || $program ne 'velk') { $skipped++; next; }

    my $work = "$work_root/" . basename($case, '.case');
    make_path("$work/tmp");
    for my $s (@sections) {
        if ($s->[0] eq 'file') {
            my $path = "$work/$s->[1]";
            make_path(dirname($path));
            open(my $out, '>', $path) or die "$path: $!\n";
            binmode $out;
            print $out content(@{$s->[2]});
            close $out;
        } elsif ($s->[0] eq 'dir') {
            make_path("$work/$s->[1]");
        }
    }
    my @args = map { decode($_) } @{$single{args} || []};
    my ($script, $prefix, @names);
    for my $a (@args) {
        if ($a =~ /^[-\/]/ || $a eq '?') {
            $script = substr($a, 2) if $a =~ /^[-\/][fF]/;
            $prefix = substr($a, 2) if $a =~ /^[-\/][pP]/;
        } elsif ($a ne '') {
            push @names, $a;
        }
    }
    if (!defined $script || $script eq '') {
        my $argv0 = $single{argv0} ? decode($single{argv0}[0]) : 'velk';
        (my $base = $argv0) =~ s/\.[^.\/\\]*$//;
        $script = "$base.ini";
    }
    my %env = (PATH => '/usr/local/bin:/usr/bin:/bin', TMPDIR => "$work/tmp", LC_ALL => 'C', TZ => 'UTC');
    for my $l (@{$single{env} || []}) {
        next if $l eq '';
        my ($k, $v) = split(/=/, $l, 2);
        $env{$k} = decode($v // '');
    }
    my @command = ($lint, '--env=inherit', '--quiet', '--no-config');
    push @command, "--prefix=$prefix" if defined $prefix;
    push @command, '--', $script, @names;
    my $pid = open(my $run, '-|');
    die "fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        chdir $work or die "$work: $!\n";
        %ENV = %env;
        open(STDERR, '>&', \*STDOUT);
        exec { $command[0] } @command or die "exec: $!\n";
    }
    my $output = do { local $/; <$run> } // '';
    close $run;
    my $rc = $? >> 8;
    $checked++;
    my $name = basename($case, '.case');
    if (exists $expected_findings{$name}) {
        if ($rc == 0) { print "FAIL: $name: listed as expected to warn ($expected_findings{$name}), but is clean\n"; $failed++; }
        next;
    }
    if ($rc != 0) {
        print "FAIL: $name: velk-lint exit status $rc\n$output";
        $failed++;
    }
    remove_tree($work);
}
closedir($dh);
print "$checked cases linted, $skipped skipped (not a successful velk run), $failed failed\n";
exit($failed ? 1 : 0);
