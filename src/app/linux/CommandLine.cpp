/*
 * Decides from the first word of the command line whether a command is meant, runs it and hands
 * back its exit code, or answers -1 when there is none. Help and version are answered here, while
 * the four command groups get the words after their own name together with the two output streams.
 * A word that fits nothing goes to the error stream with the usage text. The help text is
 * assembled from fixed pieces and one paragraph built at run time from the settings table's names,
 * so the pieces have to be printed in their given order.
 */
#include "app/linux/CommandLine.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "app/linux/Commands.h"
#include "app/linux/Console.h"
#include "app/shell/Version.h"

namespace {

// The text of --help, which is also the source of the manual page
// (tools/make-man.py): a first line "hushnet - what it is", then sections,
// each a heading ending in ':' at the start of a line and its lines
// indented by two spaces; in "Usage:" a command begins at column 2 and its
// description at column 31.
const char kUsage[] =
    "Usage:\n"
    "  hushnet                      serve the proxy on 127.0.0.1 (port setting, default 8080)\n"
    "  hushnet --history            serve it and print each requested address\n"
    "  hushnet filters list         list the filter rules, numbered\n"
    "  hushnet filters add HOST PATH\n"
    "                               block PATH on HOST; a PATH with \"...\" in it is\n"
    "                               START...END: any path that begins with START and\n"
    "                               ends with END (either may be empty)\n"
    "  hushnet filters remove N     remove rule number N of the listing\n"
    "  hushnet filters import FILE  add the rules of a filter file (.hff) that are not\n"
    "                               there yet; a hosts file or adblock-style list is\n"
    "                               subscribed to as a block list (hushnet lists)\n"
    "  hushnet filters export FILE.hff\n"
    "                               write all rules to a filter file\n"
    "  hushnet lists                list the subscribed block lists: number, name,\n"
    "                               rules, last and next update, source, last error\n"
    "  hushnet lists add SOURCE [NAME]\n"
    "                               subscribe to a block list: an http:// or https://\n"
    "                               address, a file, or easylist, easyprivacy, peter-lowe\n"
    "  hushnet lists remove NAME|N  unsubscribe from a list\n"
    "  hushnet lists update [NAME|N]\n"
    "                               update every list (or one) now\n"
    "  hushnet allow                list the allowed sites\n"
    "  hushnet allow add HOST       never block requests to HOST, or from its pages\n"
    "  hushnet allow remove HOST    block on HOST again\n"
    "  hushnet config               list every setting: name, value, default\n"
    "  hushnet config get NAME      print one setting's value as stored\n"
    "  hushnet config set NAME VALUE\n"
    "                               store one setting\n"
    "  hushnet --version            print the version\n"
    "  hushnet --help               print this help\n";

// Opens with an empty line because the usage text ends without one, and ends with the "Settings:"
// heading, so the text printed next becomes that section's first paragraph. Lines added here need
// the same layout: headings at the start of a line, text indented by two spaces.
const char kDetailsBeforeNames[] =
    "\n"
    "Filter rules:\n"
    "  HOST is compared without regard to letter case and must match the\n"
    "  request's host exactly, or, written .example.com (listed as\n"
    "  *.example.com, which may be typed too), example.com and every name below\n"
    "  it (not for a public suffix such as .com or .co.uk, which would block\n"
    "  every site under it). PATH is everything after the slash that follows\n"
    "  the host, query string included, compared with case; a leading '/' may\n"
    "  be given and is dropped. While filtering is enabled, a\n"
    "  request that matches a rule is answered with a transparent image instead\n"
    "  of being fetched.\n"
    "\n"
    "  Rules are kept in the filter file named by the setting filterFile (default\n"
    "  \"_hushnet.hff\", a relative name being taken in the folder of the settings\n"
    "  store), or in the settings store itself when filterFile is empty.\n"
    "\n"
    "Block lists:\n"
    "  A block list (adblock-style, or a hosts file) is matched as it is written,\n"
    "  beside your own rules. Its last good copy is kept in the folder \"lists\"\n"
    "  beside the settings store, so the proxy starts without the network, and\n"
    "  is updated in the background when it expires (the list's \"! Expires:\",\n"
    "  1 hour to 14 days, 4 days when it gives none), through the upstream\n"
    "  proxy when useProxy is 1. A failed download keeps the last good copy.\n"
    "  A request to an allowed site, or from one of its pages, is never blocked.\n"
    "\n"
    "Settings:\n";

// The Settings section's first paragraph goes between the two halves,
// with the names of the settings as the table lists them.
const char kSettingNamesBefore[] = "NAME is the name in the settings store (";
// Starts with the bracket that closes the one opened before the names. This text holds no line
// breaks of its own: wrapped() cuts at spaces and would count the characters after a newline as
// part of the same line.
const char kSettingNamesAfter[] =
    "). useTunnel is 0 unless stored: https goes straight to the sites; systemProxy belongs to "
    "the Windows program. Ports are 1 to 65535, switches 0 or 1, viaType 0 to 2 or genuine, override, noVia, "
    "texts at most 255 characters. A bad name or value changes nothing. config get prints a "
    "text as it is stored, with only control characters written as \\xNN escapes; the config "
    "listing also doubles backslashes.";

// Starts with an empty line and indented text but no heading, so it continues the Settings section
// as a second paragraph.
const char kDetailsAfterNames[] =
    "\n"
    "  The settings store is $HUSHNET_REGISTRY, or else\n"
    "  $XDG_CONFIG_HOME/hushnet/registry.reg (~/.config/hushnet/registry.reg),\n"
    "  in the format of a Windows registry export.\n"
    "\n"
    "Changes while the proxy runs:\n"
    "  The proxy looks at the settings store and the filter file every second.\n"
    "  A change, whoever made it (these commands, an editor, a copied file),\n"
    "  applies to the next connection: the settings, the whole rule list, and a\n"
    "  new port, which is opened before the old one is closed (if it cannot be\n"
    "  opened, the proxy stays on the old one and says why on standard error).\n"
    "  The signal SIGHUP makes it read both at once. A store or filter file that\n"
    "  is damaged when it is read again changes nothing: the settings and rules\n"
    "  in force stay, with a warning on standard error.\n"
    "\n"
    "Running:\n"
    "  The proxy prints its status (\"Hushnet enabled, 1 connection\") on\n"
    "  standard error. With --history it also prints each requested address on\n"
    "  standard output, a blocked one marked with what blocked it\n"
    "  (\"  [blocked by rule HOST/PATH]\"); without it no address is printed or\n"
    "  kept. The proxy auto-configuration file for browsers is at\n"
    "  http://127.0.0.1:PORT/hushnet.pac. SIGTERM or SIGINT (Ctrl+C) ends it at\n"
    "  once with exit code 0, also while connections are open.\n"
    "\n"
    "Exit codes:\n"
    "  0 done; 1 a command failed; 2 the command line was wrong, or the proxy\n"
    "  could not listen on its port.\n";

// A word that names nothing: one line saying so, then the usage, on the
// error stream. Nothing is started.
int wrongWord(const std::string& hint, const char* word, FILE* err) {
    // The word comes from the user, so it passes through console::shown before it is printed. The
    // string that call returns lives until the fprintf statement ends, which keeps the c_str()
    // pointer valid.
    fprintf(err, "hushnet: %s \"%s\" (hushnet --help describes every command)\n", hint.c_str(),
            console::shown(word).c_str());
    fputs(kUsage, err);
    return kExitUsage;
}

// Exact comparison, letter case included: "-h" is found where "-H" is not. The word must not be
// null, since strcmp reads it.
bool isOneOf(const char* word, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (strcmp(word, n) == 0) return true;
    return false;
}

// A paragraph of the details: indented by two spaces, lines of at most 76
// characters, broken between words.
std::string wrapped(const std::string& text) {
    // The two spaces of indent count towards the width, which leaves 74 characters for words.
    const size_t kWidth = 76;
    std::string out, line = "  ";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        // A size of 2 means the line holds just its indent. Such a line takes the next word
        // whatever its length, so an overlong word stands uncut on its own line and no blank line
        // comes before it. The 1 is the joining space: at 70 characters a word of 5 still fits (70
        // + 1 + 5 = 76), one of 6 starts a new line.
        if (line.size() > 2 && line.size() + 1 + word.size() > kWidth) {
            out += line + "\n";
            line = "  ";
        }
        line += (line.size() > 2 ? " " : "") + word;
        // Steps over the space. After the last word this is one past the text's size, which ends
        // the loop.
        at = end + 1;
    }
    // The loop writes a line out when the next word does not fit, so the last line is still
    // pending here. An empty text gives a line with just the indent.
    return out + line + "\n";
}

}  // namespace

// The order matters: the title must be the first line, as the manual page is made from this
// output, and the names paragraph must directly follow the piece that ends in the "Settings:"
// heading.
void printHelp(FILE* to) {
    fputs("hushnet - personal web-privacy proxy for one user's browser\n\n", to);
    fputs(kUsage, to);
    fputs(kDetailsBeforeNames, to);
    // The three parts are joined before wrapping, because line breaks depend on how long the names
    // turn out to be.
    fputs(wrapped(std::string(kSettingNamesBefore) + settingNames() + kSettingNamesAfter).c_str(),
          to);
    fputs(kDetailsAfterNames, to);
}

// The same on the process's own streams; the result, -1 included, is passed on unchanged.
int runCommand(int argc, char** argv) { return runCommand(argc, argv, stdout, stderr); }

// True for the option standing alone. With a further word, as in "hushnet --history x", it is
// false, and runCommand then refuses the line instead of returning -1.
bool historyAsked(int argc, char** argv) {
    return argc == 2 && argv[1] && strcmp(argv[1], "--history") == 0;
}

int runCommand(int argc, char** argv, FILE* out, FILE* err) {
    // No command: -1 is returned before anything is printed. The count is tested first, so argv[1]
    // is not read when there is no such word.
    if (argc < 2 || !argv[1] || historyAsked(argc, argv)) return -1;
    CommandIo io = {out, err};
    const char* word = argv[1];
    int rc;
    bool help = isOneOf(word, {"--help", "-h", "help"});
    bool version = strcmp(word, "--version") == 0;
    // Tested ahead of the help and version branches, which would otherwise ignore the extra words.
    // The message names the first of them: "hushnet --version now" is refused with "now" quoted.
    if ((help || version) && argc > 2) {
        rc = wrongWord(std::string(word) + " takes no further words:", argv[2], err);
    } else if (help) {
        printHelp(out);
        rc = kExitOk;
    } else if (version) {
        fprintf(out, "hushnet %s\n", HUSHNET_VERSION_TEXT);
        rc = kExitOk;
    } else if (strcmp(word, "filters") == 0) {
        // The program name and the group's name are cut off: "hushnet filters remove 3" has argc 4
        // and passes 2 words, "remove" and "3". A bare "hushnet filters" passes 0, so the callee
        // must look at the count before it reads a word. The three groups below are called the
        // same way.
        rc = filtersCommand(argc - 2, argv + 2, io);
    } else if (strcmp(word, "lists") == 0) {
        rc = listsCommand(argc - 2, argv + 2, io);
    } else if (strcmp(word, "allow") == 0) {
        rc = allowCommand(argc - 2, argv + 2, io);
    } else if (strcmp(word, "config") == 0) {
        rc = configCommand(argc - 2, argv + 2, io);
    } else {
        // A leading '-' just picks the wording: "-x" is called an option, "start" a command. An
        // empty word has its terminating zero at index 0 and counts as a command.
        rc = wrongWord(word[0] == '-' ? "no such option:" : "no such command:", word, err);
    }
    // Both streams are flushed on each path that ran or refused a command, so the text is handed
    // on before the caller acts on the exit code.
    fflush(out);
    fflush(err);
    return rc;
}
