// The command line of the Linux front end: managing filter rules and
// settings without the Windows property sheet.
//
//   hushnet filters list|add HOST PATH|remove N|import FILE|export FILE
//   hushnet config [get NAME | set NAME VALUE]
//   hushnet --help
#pragma once

#include <cstdio>

// Runs the command that argv names and returns its exit code (0 done, 1 the
// command failed, 2 it was used wrongly), or -1 when argv names no command
// and the proxy is to be served. Call after recordProcessFacts.
int runCommand(int argc, char** argv);
// The same with the output streams given (tests).
int runCommand(int argc, char** argv, FILE* out, FILE* err);
