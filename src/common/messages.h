// SPDX-License-Identifier: MIT
// The fatal and warning texts that a front end quotes: one definition, used by the module that
// reports each and by velk-lint, which tells what velk would stop with. A "%s" is the one argument.
#pragma once

// Expressions and switches (symbols/evaluator, symbols/switches, symbols/configs).
inline constexpr char MsgCannotFindSwitch[] = "Cannot find switch %s";
// ReportError and ReportWarning fill a single "%s", so a text here cannot take a second argument.
// With + as the argument this one reads: Eval stack underflow at '+' operator.
inline constexpr char MsgEvalStackUnderflowAt[] = "Eval stack underflow at '%s' operator";
inline constexpr char MsgEvalStackUnderflowAnd[] = "Eval stack underflow 'at' %s operator";
inline constexpr char MsgNoOperandsAt[] = "No operands at '%s' operator";
// There is no "%s" here, so a caller can leave the argument of ReportError at its nullptr default;
// the same holds for the two texts below.
inline constexpr char MsgExprCalcStackOverflow[] = "Expr calc stack overflow";
inline constexpr char MsgOperatorMissing[] = "Operator missing in expression";
inline constexpr char MsgStackOverflow[] = "Stack overflow!";
inline constexpr char MsgNoIdName[] = "%s command found no id name";
inline constexpr char MsgSwitchAlreadyDefined[] = "Switch %s already defined";
// A derived switch is one with an expression: its value is worked out from other switches, as for
// D in "#SWITCH D A B |".
inline constexpr char MsgDerivedSwitch[] = "%s is a derived switch";
inline constexpr char MsgFoundNoNames[] = "%s command found no names";
// This text carries its own line end. ReportError and ReportWarning add one after the template, so
// printed through them it is followed by an empty line.
inline constexpr char MsgNoNamesFoundFor[] = "No names found for %s\n";
inline constexpr char MsgConfigAlreadyDefined[] = "Config %s already defined";
inline constexpr char MsgNeitherConfigNorSwitch[] = "Neither config nor switch %s is defined";

// Macros (symbols/macros).
inline constexpr char MsgMacroNotDefined[] = "Macro %s not defined";

// Blocks, margins and the line (script/dispatch, script/pipeline, script/expansion,
// script/source_stack, driver).
inline constexpr char MsgExprStackOverflowIn[] = "Expr stack overflow in %s";
inline constexpr char MsgSpurious[] = "Spurious %s detected";
// Run reports this with "#ENDIF" when ConditionStack.top is still 0 or more after the script has
// been processed, which gives: Missing #ENDIF at end of source. CloseAllFiles has been called by
// then.
inline constexpr char MsgMissingAtEndOfSource[] = "Missing %s at end of source";
inline constexpr char MsgNoMarginValue[] = "%s command found no margin value";
inline constexpr char MsgBadMarginValue[] = "Bad margin value: %s";
inline constexpr char MsgNoTabValue[] = "%s command found no tab value";
inline constexpr char MsgBadTabValue[] = "Bad tab value: %s";
inline constexpr char MsgNoExpression[] = "%s command found no expression";
inline constexpr char MsgEndlessExpansion[] = "Endless expansion of %s";
inline constexpr char MsgLineTooLongAfterExpansion[] = "Line too long after expansion of %s";
// Takes no argument, unlike the text above, which names what was expanded.
inline constexpr char MsgLineTooLongAfterTabs[] = "Line too long after tab expansion";
inline constexpr char MsgTooManyNestedSources[] = "Too many nested sources to open %s";

// Files and commands (files/file_table, files/file_directives, files/routing, files/commands).
inline constexpr char MsgFoundNoFileNames[] = "%s command found no file names";
inline constexpr char MsgFileNameTooLong[] = "File name too long for %s";
inline constexpr char MsgFileAlreadyDefined[] = "File %s already defined";
inline constexpr char MsgNoFileNameFound[] = "No file name found for %s to execute";
inline constexpr char MsgCantFindFileToSend[] = "Can't find file %s to send";
inline constexpr char MsgCantFindFileToClose[] = "Can't find file %s to close";
inline constexpr char MsgCantFindFileToDelete[] = "Can't find file %s to delete";
inline constexpr char MsgCantFindFileToRead[] = "Can't find file %s to read";
inline constexpr char MsgCantFindFileToInclude[] = "Can't find file %s to include";
// Kept apart from MsgCantFindFileToRead: a file that is not found and one that cannot be read give
// different texts, and the next line makes the same split for includes.
inline constexpr char MsgCannotReadFile[] = "Cannot read file %s";
inline constexpr char MsgCannotIncludeFile[] = "Cannot include file %s";
inline constexpr char MsgLineNotWritten[] = "Line not written to closed file %s";
inline constexpr char MsgNoCommandLine[] = "No command line found for %s to execute";
