#include "app/linux/CommandLine.h"

#include <cstring>

#include "app/linux/Commands.h"

void printUsage(FILE* to) {
    fputs(
        "Usage:\n"
        "  hushnet                      serve the proxy on 127.0.0.1 (port setting, default 8080)\n"
        "  hushnet filters list         list the filter rules, numbered\n"
        "  hushnet filters add HOST PATH\n"
        "                               block PATH on HOST; a PATH with \"...\" in it is\n"
        "                               START...END: any path that begins with START and\n"
        "                               ends with END (either may be empty)\n"
        "  hushnet filters remove N     remove rule number N of the listing\n"
        "  hushnet filters import FILE  add the rules of a filter file (.hff), a hosts file\n"
        "                               or an adblock-style list that are not there yet, and\n"
        "                               report what was added and what was skipped\n"
        "  hushnet filters export FILE.hff\n"
        "                               write all rules to a filter file\n"
        "  hushnet config               list every setting: name, value, default\n"
        "  hushnet config get NAME      print one setting's value\n"
        "  hushnet config set NAME VALUE\n"
        "                               store one setting\n"
        "  hushnet --help               this text\n"
        "\n"
        "Filter rules: HOST is compared without regard to letter case and must match the\n"
        "request's host exactly, or, written .example.com (listed as *.example.com, which\n"
        "may be typed too), example.com and every name below it. PATH is everything\n"
        "after the slash that\n"
        "follows the host, query string included, compared with case; a leading '/' may\n"
        "be given and is dropped. While filtering is enabled, a request that matches a\n"
        "rule is answered with a transparent image instead of being fetched.\n"
        "\n"
        "Rules are kept in the filter file named by the setting filterFile (default\n"
        "\"_hushnet.hff\", a relative name being taken in the folder of the settings\n"
        "store), or in the settings store itself when filterFile is empty.\n"
        "\n"
        "Settings: NAME is the name in the settings store (port, useProxy, proxyHost,\n"
        "proxyPort, useTunnel, tunnelHost, tunnelPort, enabled, anonUserAgent, anonUA,\n"
        "anonReferer, anonFrom, viaType, viaText, gopherImg, useLocal, localPath,\n"
        "nocache, filterFile, contextMode, autoRetry). Ports are 1 to 65535, switches\n"
        "0 or 1, viaType 0 to 2 or genuine, override, noVia, texts at most 255\n"
        "characters. A bad name or value changes nothing.\n"
        "\n"
        "The settings store is $HUSHNET_REGISTRY, or else\n"
        "$XDG_CONFIG_HOME/hushnet/registry.reg (~/.config/hushnet/registry.reg).\n"
        "A running proxy reads the settings and rules when it starts, so it picks up a\n"
        "change made here at its next start.\n",
        to);
}

int runCommand(int argc, char** argv) { return runCommand(argc, argv, stdout, stderr); }

int runCommand(int argc, char** argv, FILE* out, FILE* err) {
    if (argc < 2 || !argv[1]) return -1;
    CommandIo io = {out, err};
    const char* word = argv[1];
    int rc;
    if (strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "help") == 0) {
        printUsage(out);
        rc = kExitOk;
    } else if (strcmp(word, "filters") == 0) {
        rc = filtersCommand(argc - 2, argv + 2, io);
    } else if (strcmp(word, "config") == 0) {
        rc = configCommand(argc - 2, argv + 2, io);
    } else {
        return -1;
    }
    fflush(out);
    fflush(err);
    return rc;
}
