// The command line of the Linux front end: managing filter rules and
// settings without the Windows property sheet.
//
//   hushnet filters list|add HOST PATH|remove N|import FILE|export FILE
//   hushnet config [get NAME | set NAME VALUE]
//   hushnet [--history]
//   hushnet --version | --help
#pragma once

#include <cstdio>

// Runs the command that argv names and returns its exit code (0 done, 1 the
// command failed, 2 it was used wrongly: an unknown command or option gets a
// one-line hint and the usage on the error stream), or -1 when argv holds no
// word after the program's name and the proxy is to be served. Call after
// recordProcessFacts.
int runCommand(int argc, char** argv);
// Whether the proxy is to print its history of addresses (`hushnet
// --history`); without the switch it prints none.
bool historyAsked(int argc, char** argv);
// The same with the output streams given (tests).
int runCommand(int argc, char** argv, FILE* out, FILE* err);
