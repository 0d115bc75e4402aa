"""tools/check-layers.py on small trees: it passes a clean one (whose
comments and strings merely mention what is refused) and refuses each way
of reaching up a layer or testing the system outside src/platform, by its
reading of the text, by what the compiler opens, or by what two compilers
keep of a file."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "tools", "check-layers.py")
MINGW = shutil.which("x86_64-w64-mingw32-g++")

CLEAN = {
    "platform/Sockets.h": "#pragma once\n#ifdef _WIN32\nint closeIt();\n#else\nint closeIt();\n"
                          "#endif\n",
    "filters/FilterStore.h": "#pragma once\n#include \"settings/Settings.h\"\nint loadRules();\n",
    "app/shell/Shell.h": "#pragma once\nvoid showStatus();\n",
    "settings/Settings.h": "#pragma once\n#include \"platform/Sockets.h\"\nint loadSettings();\n",
    "settings/Settings.cpp": (
        '#include "settings/Settings.h"\n'
        "// #include \"../filters/FilterStore.h\" was here once\n"
        "/* #if defined(_WIN32)\n#include <app/shell/Shell.h>\n#endif */\n"
        'const char* kNote = "/* not a comment";\n'
        'const char* kRaw = R"x(\n#if _MSC_VER\n)x";\n'
        "const int kMillion = 1'000'000;\n"
        "int loadSettings() { return closeIt() + kMillion; }\n"),
}


def run(tree):
    """(exit code, output) of the check on a tree of {path under src: text}."""
    top = tempfile.mkdtemp(prefix="hushnet-layers-")
    try:
        for path, text in tree.items():
            full = os.path.join(top, "src", path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        compilers = ["--compiler", "c++"] + (["--compiler", MINGW] if MINGW else [])
        done = subprocess.run([sys.executable, CHECK, os.path.join(top, "src")] + compilers,
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout
    finally:
        shutil.rmtree(top)


def with_settings(source):
    tree = dict(CLEAN)
    tree["settings/Settings.cpp"] = source
    return tree


class CheckLayers(unittest.TestCase):
    def refused(self, tree, *expected):
        code, out = run(tree)
        self.assertEqual(code, 1, out)
        for text in expected:
            self.assertIn(text, out)
        return out

    def test_clean_tree_passes(self):
        code, out = run(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("every include points down", out)

    def test_include_of_a_higher_layer_is_refused_by_text_and_by_compiler(self):
        cases = [
            ('#include "../filters/FilterStore.h"\nint use() { return loadRules(); }\n',
             "filters/FilterStore.h (filters)"),
            ("#include <app/shell/Shell.h>\nvoid use() { showStatus(); }\n",
             "app/shell/Shell.h (app/shell)"),
            ('#include "settings/../filters/FilterStore.h"\nint use() { return loadRules(); }\n',
             "filters/FilterStore.h (filters)"),
        ]
        for source, target in cases:
            with self.subTest(source=source.splitlines()[0]):
                out = self.refused(with_settings(source),
                                   "src/settings/Settings.cpp:1: settings includes",
                                   "src/settings/Settings.cpp:1: the compiler opens src/" + target)

    def test_include_through_a_macro_is_refused_and_still_followed(self):
        source = ('#define RULES "../filters/FilterStore.h"\n#include RULES\n'
                  "int use() { return loadRules(); }\n")
        self.refused(with_settings(source),
                     "src/settings/Settings.cpp:2: include through a macro (RULES)",
                     "src/settings/Settings.cpp:2: the compiler opens src/filters/FilterStore.h")

    def test_header_of_any_suffix_is_read(self):
        tree = dict(CLEAN)
        tree["settings/Table.inc"] = '#include "filters/FilterStore.h"\n'
        tree["settings/Settings.cpp"] = '#include "settings/Table.inc"\n'
        self.refused(tree, "src/settings/Table.inc:1: settings includes filters/FilterStore.h",
                     "src/settings/Table.inc:1: the compiler opens src/filters/FilterStore.h")

    def test_system_if_outside_platform_is_refused_whatever_its_spelling(self):
        spellings = [
            "#if defined(_MSC_VER) || defined(__MINGW32__)",
            "#ifdef WIN32", "#ifndef _WIN64", "# if defined __linux__", "%:if __APPLE__",
            "#if \\\n    __unix__", "#if /* plain */ defined(__CYGWIN__)", "#if __GNUC__ >= 4",
            "#if __has_include(<windows.h>)", "#define ON_WINDOWS defined(_WIN32)\n#if ON_WINDOWS",
            "#if HUSHNET_ON_LINUX",
        ]
        for spelling in spellings:
            with self.subTest(spelling=spelling):
                source = spelling + "\nint other();\n#endif\n"
                self.refused({**CLEAN, "proxy/Relay.cpp": source},
                             "src/proxy/Relay.cpp:1: system #")

    @unittest.skipUnless(MINGW, "needs the MinGW-w64 compiler beside the native one")
    def test_system_if_the_text_cannot_see_is_found_by_two_compilers(self):
        source = ("#define JOIN(a, b) a##b\n#if JOIN(_WI, N32)\nint onlyOnOneSystem();\n#endif\n"
                  "int everywhere();\n")
        out = self.refused({**CLEAN, "proxy/Relay.cpp": source},
                           "src/proxy/Relay.cpp:3: the x86_64-w64-mingw32-g++ build keeps this "
                           "line and the c++ build does not")
        self.assertNotIn("system #if (", out)  # the text alone does not see it

    @unittest.skipUnless(MINGW, "needs the MinGW-w64 compiler beside the native one")
    def test_msc_or_mingw_test_in_an_engine_file_is_refused_twice(self):
        source = ("#if defined(_MSC_VER) || defined(__MINGW32__)\nint windowsOnly();\n#endif\n")
        self.refused({**CLEAN, "filters/Filter.cpp": source},
                     "src/filters/Filter.cpp:1: system #if (_MSC_VER) outside src/platform",
                     "src/filters/Filter.cpp:2: the x86_64-w64-mingw32-g++ build keeps this line")


if __name__ == "__main__":
    unittest.main()
