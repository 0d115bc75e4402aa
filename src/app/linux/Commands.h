// The parts of the command line, each given the words after its own name.
#pragma once

#include <cstdio>
#include <string>

struct CommandIo {
    FILE* out;
    FILE* err;
};

int filtersCommand(int argc, char** argv, const CommandIo& io);
int configCommand(int argc, char** argv, const CommandIo& io);
// The names configCommand takes, in the order it lists them: "enabled, useProxy, ...".
std::string settingNames();
int listsCommand(int argc, char** argv, const CommandIo& io);
int allowCommand(int argc, char** argv, const CommandIo& io);
// `filters import` of a block list: subscribes to that file as a list.
int subscribeToListFile(const char* file, const CommandIo& io);
// All of --help.
void printHelp(FILE* to);

// Exit codes.
const int kExitOk = 0;
const int kExitFailed = 1;
const int kExitUsage = 2;
