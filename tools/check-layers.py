#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a layer above its own,
or when a system #if appears outside src/platform.

Layers, each including only itself and those below it:
  app/win, app/linux -> app/shell -> proxy -> filters -> settings -> platform
  net -> platform (proxy may include net)

Two readings, each of which fails on its own:
- The text of every file under src/, whatever its name ends in: each
  #include (also #include_next, #import, and the %: spelling) must name its
  header literally, in quotes or angle brackets, and is resolved the way
  the compiler does (beside the including file first, then from src/), so
  "../filters/FilterStore.h" and <app/shell/Shell.h> are what they name.
  Outside src/platform no directive (#if, #ifdef, #elif, #define, ...) may
  name a system, compiler or target macro (_WIN32, WIN32, __MINGW32__,
  _MSC_VER, __linux__, __APPLE__, __unix__, __GNUC__, every macro the
  compilers here predefine, ...) nor ask __has_include. Comments, line
  splices and string literals are read as the compiler reads them, so none
  of them hides a directive.
- What the compiler itself makes of each source: every build folder's
  compile_commands.json (--build; by default build/native and
  build/windows beside src/) gives the exact commands, and the sources
  under src/ are preprocessed with them. Every header the compiler opened,
  and which file opened it, is checked against the layers; and where two
  GCC builds (Linux and Windows) both preprocess a file outside
  src/platform, they must keep the same lines of it, or some #if in it
  depends on the system, however it is spelled. Without a build folder
  (--compiler, or none found), each .cpp under src/ is preprocessed with
  -I src by the compilers given (by default c++ and the MinGW-w64 one, when
  installed).
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

BELOW = {
    "platform": [],
    "net": ["platform"],
    "settings": ["platform"],
    "filters": ["settings", "platform"],
    "proxy": ["net", "filters", "settings", "platform"],
    "app/shell": ["proxy", "net", "filters", "settings", "platform"],
    "app/win": ["app/shell", "proxy", "net", "filters", "settings", "platform"],
    "app/linux": ["app/shell", "proxy", "net", "filters", "settings", "platform"],
}

# Macros that name a system, a compiler or a target, however they are
# spelled; the compilers' own predefined macros are added at run time.
SYSTEM_MACROS = {
    "WIN32", "_WIN32", "__WIN32__", "WIN64", "_WIN64", "__WIN64__", "_WINDOWS", "__WINDOWS__",
    "__MINGW32__", "__MINGW64__", "__CYGWIN__", "__CYGWIN32__", "_MSC_VER", "_MSC_FULL_VER",
    "_WIN32_WINNT", "WINVER", "WIN32_LEAN_AND_MEAN", "NOMINMAX", "_M_X64", "_M_IX86", "_M_ARM64",
    "__linux__", "__linux", "linux", "__gnu_linux__", "__unix__", "__unix", "unix",
    "__APPLE__", "__MACH__", "__FreeBSD__", "__NetBSD__", "__OpenBSD__", "__DragonFly__",
    "__ANDROID__", "__sun", "__HAIKU__", "_POSIX_VERSION", "__GLIBC__", "__GNUC__", "__GNUG__",
    "__GNUC_MINOR__", "__clang__", "__INTEL_COMPILER", "__x86_64__", "__i386__", "__aarch64__",
    "__arm__",
}
# Words (between underscores, any letter case) that make a macro name a
# system test: _WIN32_WINNT, HUSHNET_ON_LINUX, MY_POSIX_BUILD.
SYSTEM_WORDS = {
    "WIN16", "WIN32", "WIN64", "WINDOWS", "WINNT", "WINVER", "WINAPI", "MINGW", "MINGW32",
    "MINGW64", "MSC", "MSVC", "CYGWIN", "LINUX", "GNU", "GNUC", "GNUG", "GLIBC", "GLIBCXX",
    "APPLE", "MACH", "DARWIN", "MACOS", "MACOSX", "OSX", "UNIX", "POSIX", "BSD", "FREEBSD",
    "NETBSD", "OPENBSD", "ANDROID", "SOLARIS", "CLANG", "AMD64", "X86", "AARCH64",
}
# Predefined macros that describe the language, not the system.
LANGUAGE_MACRO = re.compile(r"__cplusplus|__STDC\w*|__STDCPP\w*|__cpp_\w+|__FILE__|__LINE__|"
                            r"__DATE__|__TIME__|__COUNTER__|__has_\w+")
SYSTEM_QUERIES = {"__has_include", "__has_include_next"}
INCLUDES = {"include", "include_next", "import"}
MACRO_DIRECTIVES = {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef", "define", "undef"}
SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".c++", ".c")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
RAW_STRING = re.compile(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(')
LINE_MARKER = re.compile(r'^# (\d+) "((?:[^"\\]|\\.)*)"((?: \d)*)\s*$')


def layer_of(path):
    """The layer a path under src/ (or an include name) belongs to."""
    for layer in sorted(BELOW, key=len, reverse=True):
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def allowed(own, target):
    return target is None or target == own or target in BELOW[own]


# ---- the text ----------------------------------------------------------


def spliced(text):
    """The text with line splices joined and CRs dropped, and for each of
    its characters the line it stands on in the file."""
    chars, lines = [], []
    line, i, n = 1, 0, len(text)
    while i < n:
        c = text[i]
        if c == "\\":
            j = i + 1
            while j < n and text[j] in " \t\r":
                j += 1
            if j < n and text[j] == "\n":
                line += 1
                i = j + 1
                continue
        if c != "\r":
            chars.append(c)
            lines.append(line)
        if c == "\n":
            line += 1
        i += 1
    return "".join(chars), lines


def literal_end(s, i):
    """Where the string or character literal that starts at s[i] ends."""
    quote, j, n = s[i], i + 1, len(s)
    while j < n and s[j] != quote and s[j] != "\n":
        j += 2 if s[j] == "\\" else 1
    return min(j + 1, n) if j < n and s[j] == quote else j


def digit_separator(s, i):
    """Whether the ' at s[i] separates digits (1'000), not a literal."""
    k = i - 1
    while k >= 0 and (s[k].isalnum() or s[k] in "_.'"):
        k -= 1
    return i > 0 and s[i - 1].isalnum() and (s[k + 1].isdigit() or s[k + 1] == ".")


def directives(text):
    """(line, text) of every preprocessing directive, the text after its #
    with comments as spaces and literals kept."""
    s, lines = spliced(text)
    found, current = [], None
    at_line_start = True
    i, n = 0, len(s)
    while i < n:
        c = s[i]
        if s.startswith("//", i):
            j = s.find("\n", i)
            i = n if j < 0 else j
            if current is not None:
                current[1] += " "
            continue
        if s.startswith("/*", i):
            j = s.find("*/", i + 2)
            i = n if j < 0 else j + 2
            if current is not None:
                current[1] += " "
            continue
        if c == "\n":
            if current is not None:
                found.append(tuple(current))
                current = None
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t\f\v":
            i += 1
            continue
        if at_line_start and (c == "#" or s.startswith("%:", i)):
            current = [lines[i], ""]
            at_line_start = False
            i += 1 if c == "#" else 2
            continue
        at_line_start = False
        if current is not None and c == "<" and current[1].split() and \
                current[1].split()[0] in INCLUDES and len(current[1].split()) == 1:
            j = s.find(">", i)
            j = s.find("\n", i) if j < 0 or "\n" in s[i:j] else j + 1
            j = n if j < 0 else j
            current[1] += s[i:j]
            i = j
            continue
        raw = RAW_STRING.match(s, i)
        if raw and (i == 0 or not (s[i - 1].isalnum() or s[i - 1] == "_")):
            end = s.find(")" + raw.group(1) + '"', raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
        elif c in "\"'" and not (c == "'" and digit_separator(s, i)):
            j = literal_end(s, i)
        else:
            j = i + 1
        if current is not None:
            current[1] += s[i:j]
        i = j
    if current is not None:
        found.append(tuple(current))
    return found


def without_literals(text):
    return re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', " ", text)


def predefined_macros(compilers):
    """Every macro the compilers predefine that is not about the language."""
    names = set()
    for cxx in compilers:
        try:
            out = subprocess.run([cxx, "-dM", "-E", "-x", "c++", os.devnull],
                                 capture_output=True, text=True, timeout=60).stdout
        except OSError:
            continue
        for line in out.splitlines():
            m = re.match(r"#define (\w+)", line)
            if m and not LANGUAGE_MACRO.fullmatch(m.group(1)):
                names.add(m.group(1))
    return names


def is_system_macro(name, predefined):
    if name in SYSTEM_MACROS or name in predefined:
        return True
    return any(w.upper() in SYSTEM_WORDS for w in name.strip("_").split("_") if w)


def resolve(src, including, name, quoted):
    """The file an include names, as the compiler finds it: beside the
    including file (quotes only), then from src/. None when it is not under
    src/ (a system header, or one the build generates)."""
    bases = ([os.path.dirname(including)] if quoted else []) + [src]
    for base in bases:
        candidate = os.path.realpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def relative_to(path, folder):
    rel = os.path.relpath(path, folder).replace(os.sep, "/")
    return None if rel.startswith("../") or os.path.isabs(rel) else rel


def check_text(src, predefined):
    problems = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            full = os.path.realpath(os.path.join(root, name))
            rel = relative_to(full, src)
            shown = "src/" + rel
            with open(full, "rb") as f:
                data = f.read()
            if b"\0" in data:
                continue  # an icon, not text
            own = layer_of(rel)
            if own is None:
                problems.append(f"{shown}: in no layer")
                continue
            for line, text in directives(data.decode("utf-8", "replace")):
                words = text.split(None, 1)
                if not words:
                    continue
                m = IDENTIFIER.match(words[0])
                directive = m.group(0) if m else ""
                rest = text.strip()[len(directive):].strip()
                where = f"{shown}:{line}"
                if directive in INCLUDES:
                    h = re.match(r'"([^"\n]*)"|<([^>\n]*)>', rest)
                    if not h:
                        problems.append(f"{where}: include through a macro ({rest}): "
                                        "name the header itself")
                        continue
                    header = h.group(1) if h.group(1) is not None else h.group(2)
                    found = resolve(src, full, header, h.group(1) is not None)
                    target_rel = relative_to(found, src) if found else None
                    target = layer_of(target_rel if target_rel else
                                      os.path.normpath(header).replace(os.sep, "/"))
                    if not allowed(own, target):
                        problems.append(f"{where}: {own} includes {header} ({target})")
                elif directive in MACRO_DIRECTIVES and own != "platform":
                    for word in IDENTIFIER.findall(without_literals(rest)):
                        if word in SYSTEM_QUERIES or is_system_macro(word, predefined):
                            problems.append(f"{where}: system #{directive} ({word}) outside "
                                            "src/platform")
                            break
    return problems


# ---- what the compiler makes of it --------------------------------------


class Build:
    def __init__(self, name, commands):
        self.name = name
        self.commands = commands  # (source, directory, arguments)


def load_build(folder, src):
    path = os.path.join(folder, "compile_commands.json")
    if not os.path.isfile(path):
        return None
    with open(path) as f:
        entries = json.load(f)
    commands = []
    for e in entries:
        source = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if relative_to(source, src) is None or not source.endswith(SOURCE_SUFFIXES):
            continue  # not ours, or not C++ (the resource script)
        if not os.path.isfile(source):
            continue  # gone since that build was configured
        args = e.get("arguments") or shlex.split(e["command"])
        commands.append((source, e["directory"], args))
    return Build(os.path.basename(os.path.normpath(folder)), commands)


def compiler_build(cxx, src):
    commands = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                source = os.path.realpath(os.path.join(root, name))
                commands.append((source, src, [cxx, "-std=c++17", "-I", src, "-c", source]))
    return Build(os.path.basename(cxx), commands)


def is_gcc(compiler):
    try:
        out = subprocess.run([compiler, "--version"], capture_output=True, text=True,
                             timeout=60).stdout
    except OSError:
        return False
    return "clang" not in out.lower() and ("gcc" in out.lower() or "g++" in out.lower()
                                           or "free software foundation" in out.lower())


def preprocess_command(args, directives_only):
    """The compile command made to preprocess to standard output."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD", "-MP", "-M", "-MM") or a.startswith(("-o", "-MF")):
            continue
        out.append(a)
    return out + ["-E", "-o", "-"] + (["-fdirectives-only"] if directives_only else [])


def include_folders(args, directory):
    folders, i = [], 0
    while i < len(args):
        for flag in ("-I", "-iquote", "-isystem", "-idirafter"):
            if args[i] == flag and i + 1 < len(args):
                folders.append(os.path.realpath(os.path.join(directory, args[i + 1])))
                i += 1
                break
            if args[i].startswith(flag) and len(args[i]) > len(flag):
                folders.append(os.path.realpath(os.path.join(directory, args[i][len(flag):])))
                break
        i += 1
    return folders


def preprocessed(source, directory, args, directives_only):
    """What the compiler opened and kept: ([(includer, line, included)],
    {file: set of kept line numbers}), or an error text."""
    try:
        run = subprocess.run(preprocess_command(args, directives_only), cwd=directory,
                             capture_output=True, text=True, errors="replace", timeout=300)
    except OSError as e:
        return str(e)
    if run.returncode != 0:
        return (run.stderr.strip().splitlines() or ["failed"])[0]
    edges, kept, stack = [], {}, []
    current, line = None, 0
    for text in run.stdout.split("\n"):
        m = LINE_MARKER.match(text)
        if m:
            name = m.group(2).encode().decode("unicode_escape")
            flags = m.group(3).split()
            path = None if name.startswith("<") else os.path.realpath(os.path.join(directory,
                                                                                   name))
            if "1" in flags and current is not None:
                edges.append((current, line, path))
                stack.append(current)
            elif "2" in flags and stack:
                stack.pop()
            current, line = path, int(m.group(1))
            if path is not None:
                kept.setdefault(path, set())  # opened, even when none of it is kept
            continue
        if current is not None and text.strip():
            kept.setdefault(current, set()).add(line)
        line += 1
    return edges, kept


def name_in_tree(path, src, folders):
    """(name, layer) of a file the compiler opened: its path under src/, or
    under one of the include folders (the generated headers); None for the
    rest (system and library headers)."""
    if path is None:
        return None
    rel = relative_to(path, src)
    if rel is not None:
        return "src/" + rel, layer_of(rel)
    for folder in folders:
        if folder == src:
            continue
        rel = relative_to(path, folder)
        if rel is not None and layer_of(rel):
            return rel, layer_of(rel)
    return None


def check_builds(src, builds, jobs):
    problems, kept_by_build = [], []
    seen_edges = set()
    for build in builds:
        directives_only = len(builds) > 1 and bool(build.commands) and \
            is_gcc(build.commands[0][2][0])
        kept_here = {}
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            runs = {pool.submit(preprocessed, s, d, a, directives_only): (s, d, a)
                    for s, d, a in build.commands}
            for future in concurrent.futures.as_completed(runs):
                source, directory, args = runs[future]
                result = future.result()
                rel_source = "src/" + relative_to(source, src)
                if isinstance(result, str):
                    problems.append(f"{rel_source}: the {build.name} build cannot preprocess "
                                    f"it: {result}")
                    continue
                edges, kept = result
                folders = include_folders(args, directory)
                for includer, line, included in edges:
                    a = name_in_tree(includer, src, folders)
                    b = name_in_tree(included, src, folders)
                    if not a or not b or a[1] is None or allowed(a[1], b[1]):
                        continue
                    edge = (a[0], line, b[0])
                    if edge not in seen_edges:
                        seen_edges.add(edge)
                        problems.append(f"{a[0]}:{line}: the compiler opens {b[0]} ({b[1]}) "
                                        f"for this {a[1]} file")
                for path, lines in kept.items():
                    rel = relative_to(path, src)
                    if rel is not None:
                        kept_here.setdefault(rel, set()).update(lines)
        if directives_only:
            kept_by_build.append((build.name, kept_here))
    for i in range(len(kept_by_build)):
        for j in range(i + 1, len(kept_by_build)):
            (name_a, a), (name_b, b) = kept_by_build[i], kept_by_build[j]
            for rel in sorted(set(a) & set(b)):
                if layer_of(rel) == "platform":
                    continue
                differ = sorted(a[rel] ^ b[rel])
                if differ:
                    which = name_a if differ[0] in a[rel] else name_b
                    other = name_b if which == name_a else name_a
                    problems.append(f"src/{rel}:{differ[0]}: the {which} build keeps this line "
                                    f"and the {other} build does not: a system #if outside "
                                    "src/platform")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("src", nargs="?", default=os.path.join(here, "..", "src"))
    parser.add_argument("--build", action="append", default=[],
                        help="a build folder with compile_commands.json (repeatable)")
    parser.add_argument("--compiler", action="append", default=[],
                        help="without a build folder: preprocess with this compiler "
                             "(repeatable)")
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    options = parser.parse_args()
    src = os.path.realpath(options.src)

    builds = []
    folders = options.build
    if not folders and not options.compiler:
        top = os.path.dirname(src)
        folders = [os.path.join(top, "build", b) for b in ("native", "windows")]
    for folder in folders:
        build = load_build(folder, src)
        if build is None:
            print(f"(no compile_commands.json in {folder}: its build is not read)")
        else:
            builds.append(build)
    compilers = options.compiler
    if not builds and not compilers:
        compilers = [c for c in ("c++", "x86_64-w64-mingw32-g++") if shutil.which(c)]
    builds += [compiler_build(c, src) for c in compilers]

    all_compilers = {b.commands[0][2][0] for b in builds if b.commands} | set(compilers)
    predefined = predefined_macros(sorted(all_compilers) or ["c++"])
    problems = check_text(src, predefined) + check_builds(src, builds, options.jobs)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layer problem(s)", file=sys.stderr)
        return 1
    print(f"every include points down ({', '.join(b.name for b in builds) or 'text only'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
