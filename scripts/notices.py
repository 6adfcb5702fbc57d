#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES to standard output.

The released programs carry other projects' code, linked in statically. Their
terms are quoted word for word from the copyright files that the Debian
packages of that code ship in /usr/share/doc, so the notices name what this
machine's toolchain really puts into the programs:

    scripts/notices.py > THIRD-PARTY-NOTICES

scripts/package.sh compares the committed file with this output and stops when
the installed packages' terms have changed.
"""

import re
import subprocess
import sys

# The packages whose files the programs link: what `dpkg -S` names for
# libz.a, libdeflate.a, libstdc++.a, libgcc.a, libmingw32.a, libmingwex.a and
# libpthread.a. The Windows program's libdeflate is built from the Debian
# source package of the version libdeflate-dev holds (scripts/deps.sh), whose
# debian/copyright that package installs.
ZLIB_LINUX = "zlib1g-dev"
ZLIB_WINDOWS = "libz-mingw-w64-dev"
LIBDEFLATE = "libdeflate-dev"
GCC_LINUX = "libstdc++-12-dev"
GCC_WINDOWS = "g++-mingw-w64-x86-64-posix"
MINGW = "mingw-w64-x86-64-dev"

RULE = "=" * 72


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                         check=True, capture_output=True, text=True)
    return out.stdout


def copyright_file(package):
    return "/usr/share/doc/%s/copyright" % package


def read(package):
    with open(copyright_file(package), encoding="utf-8") as f:
        return f.read()


def source_line(package):
    return "From %s\n(Debian package %s, version %s):" % (
        copyright_file(package), package, version(package))


def between(text, first, last):
    """The lines from the one that starts with `first` to the one that starts
    with `last`, both included."""
    lines = text.splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith(first))
    end = next(i for i in range(start, len(lines)) if lines[i].startswith(last))
    return "\n".join(lines[start:end + 1])


def paragraphs(text):
    """The paragraphs of a machine-readable Debian copyright file."""
    return [p.strip("\n") for p in re.split(r"\n\s*\n", text) if p.strip()]


def field(paragraph, name):
    """A field's value with its continuation lines, or None."""
    m = re.search(r"^%s:(.*(?:\n[ \t].*)*)" % name, paragraph, re.M)
    return m.group(1) if m else None


def dep5(text, wanted):
    """The Files paragraphs that `wanted` accepts (given a paragraph's file
    patterns), then each stand-alone License paragraph that they name without
    quoting its text."""
    paras = paragraphs(text)
    chosen, licences = [], []
    for p in paras:
        files = field(p, "Files")
        if files is None or not wanted(files.split()):
            continue
        chosen.append(p)
        licence = field(p, "License")
        if "\n" not in licence:  # named only: the text is a paragraph of its own
            for name in re.split(r"\s+(?:and|or)\s+", licence.strip()):
                if name not in licences:
                    licences.append(name)
    for name in licences:
        standalone = [p for p in paras if field(p, "Files") is None and
                      field(p, "License") is not None and
                      field(p, "License").split("\n")[0].strip() == name]
        chosen.extend(standalone)
    return "\n\n".join(chosen)


def mingw_runtime(patterns):
    """The runtime that every mingw-w64 program links (crt, libmingwex, the
    msvcrt import library) and winpthreads, without the profiling objects
    (only -pg links them), the tests and the headers of other libraries."""
    def runtime(p):
        if p == "*":
            return True
        if p.startswith("mingw-w64-crt/"):
            return not p.startswith(("mingw-w64-crt/profile/", "mingw-w64-crt/testcases/"))
        if p.startswith("mingw-w64-libraries/winpthreads/"):
            return not p.startswith(("mingw-w64-libraries/winpthreads/tests_pthread/",
                                     "mingw-w64-libraries/winpthreads/src/libgcc/"))
        return False
    return any(runtime(p) for p in patterns)


def gcc_copyright(text):
    return between(text, "GCC is Copyright (C)", " - libvtv")


def gcc_exception(text):
    return between(text, "GCC RUNTIME LIBRARY EXCEPTION",
                   "requirements of the license of GCC.")


def section(number, title):
    return "%s\n%d. %s\n%s" % (RULE, number, title, RULE)


def main():
    out = []
    out.append("""Third-party notices for quillmere

quillmere's own code is under the MIT licence in LICENSE. Its released
programs also carry code of other projects, linked in statically:

- quillmere.exe (Windows): zlib; libdeflate; libstdc++ and libgcc of GCC;
  the mingw-w64 runtime and its winpthreads library.
- quillmere (Linux): zlib; libdeflate; libstdc++ and libgcc of GCC. It uses
  the system's C library, which it does not carry.

The terms of each follow, quoted word for word from the copyright file that
the Debian package of the linked library ships. Where a quote points to a
licence in /usr/share/common-licenses, that licence is the one the Free
Software Foundation publishes at https://www.gnu.org/licenses/.""")

    out.append(section(1, "zlib (both programs)"))
    # The upstream library's own files, as the programs link them.
    upstream_files = lambda patterns: patterns == ["*"]
    for package in (ZLIB_WINDOWS, ZLIB_LINUX):
        out.append(source_line(package))
        out.append(dep5(read(package), upstream_files))

    out.append(section(2, "libdeflate (both programs)"))
    out.append(source_line(LIBDEFLATE))
    out.append("quillmere.exe carries libdeflate built from Debian's source package of\n"
               "the same version, whose debian/copyright is this file.")
    out.append(dep5(read(LIBDEFLATE), upstream_files))

    out.append(section(3, "libstdc++ and libgcc of GCC (both programs)"))
    texts = {package: read(package) for package in (GCC_WINDOWS, GCC_LINUX)}
    for package, text in texts.items():
        out.append(source_line(package))
        out.append(gcc_copyright(text))
    exceptions = {package: gcc_exception(text) for package, text in texts.items()}
    if len(set(exceptions.values())) == 1:
        out.append("The exception, in the same words in both files:")
        out.append(exceptions[GCC_LINUX])
    else:
        for package, text in exceptions.items():
            out.append("The exception, as %s quotes it:" % copyright_file(package))
            out.append(text)

    out.append(section(4, "The mingw-w64 runtime and winpthreads (quillmere.exe)"))
    out.append(source_line(MINGW))
    out.append(dep5(read(MINGW), mingw_runtime))

    sys.stdout.write("\n\n".join(out) + "\n")


if __name__ == "__main__":
    main()
