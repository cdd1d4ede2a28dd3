// SPDX-License-Identifier: MIT
// The grammar summary printed by -H; the special word lines come from the pipeline's table.
#include <cstdio>

#include "driver/driver.h"
#include "script/dispatch.h"
#include "text/text.h"

// Writes the whole help text to standard output in one pass, from top to bottom. Nearly all of it
// is fixed wording; only the special word lines and the size limits are taken from tables and
// constants shared with the rest of the program. It takes no input, changes no state and returns
// to its caller, so ending the run after the help is the caller's decision.
void PrintHelp() {
    // Printed through the first %c of each pair, so '%c%c' with lead and 'F' comes out as '-F'.
    // Changing this one character changes the switch prefix throughout the text.
    const char lead = '-';
    std::printf("\n");
    std::printf("Parameters are '%c%c<filename>' to specify the source file name,\n", lead, 'F');
    std::printf("'%c%c<pathname>' to specify a path that will be placed in front of *all* file\n", lead, 'P');
    std::printf("names, '%c%c' to toggle verbose mode and '%c%c' to get this help text.\n", lead, 'V', lead, 'H');
    std::printf("Version-dependant debugging actions can be invoked by using '%c%c'.\n", lead, 'D');
    std::printf("The program can be made to dump source lines as they are read in.  To do\n");
    std::printf("this, use '%c%c'.\n", lead, 'T');
    std::printf("\n");
    std::printf("The current 'special' word set is:\n");
    std::printf("\n");
    // Each row's helpFormat is itself the printf format and gets the word as its single argument,
    // so it may use at most one %s and must write a literal percent sign as %%. The loop adds no
    // newline; line breaks between rows have to come from the formats.
    for (std::size_t row = 0; row < SpecialWordCount; ++row)
        std::printf(SpecialWordTable[row].helpFormat, SpecialWordTable[row].word);
    std::printf("\n");
    std::printf("Other than when being *defined*, file name tags can be 'wild-carded'.  For\n");
    // The word in this example is a literal and does not come from SpecialWordTable, so renaming
    // the table's entry leaves this line as it was.
    std::printf("example, something like '%s TEMP*' can be used to delete all files that\n", "#DELETE");
    std::printf("start with 'TEMP'.  (The '%c' character matches any single character while\n", '?');
    std::printf("the '%c' character matches zero or more characters.)\n", '*');
    std::printf("\n");
    std::printf("Operators are '%s', '%s', '%s' and '%s' which correspond to 'and', 'or', 'xor' and 'not'\n", "&", "|",
                "^", "!");
    std::printf("respectively.  The 'same as last line character is '%s'.  The comment'\n", "=");
    std::printf("character is '%c'. The tag and environment variable expansion char is '%c',\n", ';', '%');
    std::printf("while the 'generate an empty line' character is '%c'.  The new-line that is\n", '_');
    std::printf("normally appended to each output line in a file can be inhibited by using\n");
    std::printf("'%c' as the last character on the line concerned.  (This action can\n", '_');
    std::printf("be inhibited by using *two* '%c' characters together.)\n", '_');
    std::printf("\n");
    std::printf("The special configuration switch '%s' will be executed on *every* run\n", "ALWAYS");
    std::printf("whereas '%s' will only be invoked if no switches are specified on the\n", "DEFAULT");
    std::printf("command-line.  The special 'is only one switch set?' operator is '%s'.\n", "JUSTONE");
    std::printf("\n");
    std::printf("The program has an 'text expansion' facility.  For example, using\n");
    // In '%%%s%%' each %% prints one percent sign and %s the name between them, so the reader sees
    // '%VELKPROGNAME%'.
    std::printf("'%%%s%%' will generate the program name and version number,\n", "VELKPROGNAME");
    std::printf("'%%%s%%' will produce the list of parameters used and '%%%s%%'\n", "VELKPARAMS", "VELKSWITCHES");
    std::printf("will expand to the current switch state.  Using '%%%s%%' will give you\n", "VELKSOURCE");
    std::printf("the name of the current source file.  The date and time can be output by\n");
    std::printf("using '%%%s%%', which produces the current date and time in a plain\n", "VELKDATIM");
    std::printf("text format.  If you want *numeric* dates and times, you can use\n");
    std::printf("'%%%s%%' or '%%%s%%', respectively. A file tag name, switch tag name\n", "VELKDATE", "VELKTIME");
    std::printf("or operating system evironment can all be expanded in the same way - they\n");
    std::printf("expand to the 'real' file name, the switch 'value' and the variable value,\n");
    std::printf("respectively.\n");
    std::printf("\n");
    // These limits come from the constants themselves, so the text follows when they change; %d
    // needs them to be of type int.
    std::printf("A tag can be a maximum of %d characters long and each input line can be %d\n", MaxTagLength,
                MaxLineLength);
    std::printf("characters at most. The expression stack has enough room for %d entries.\n", FlagStackDepth);
    // The two widths, like the 'off' defaults on the next line, are literals tied to no setting,
    // so a changed default must be edited here as well.
    std::printf("The default margin width is %d with tabs being expanded to every %d columns.\n", 8, 8);
    std::printf("Verbose defaults '%s'. The passing of empty lines defaults '%s'.\n", "off", "off");
    std::printf("\n");
}
