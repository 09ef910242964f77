#!/usr/bin/env python3
"""The licence notices of the Windows zip and installer, written from Debian's own records.

  windows-notices.py keep-qt QT_SOURCE DEST
      Keeps what the notices need of Qt's source tree (Debian's qt6-base, as scripts/windows.sh
      unpacks it): every qt_attribution.json under src/ and the licence and copyright files they
      name, and LICENSES/.
  windows-notices.py write STAGE QT_NOTICES QT_PREFIX REVISION
      Writes STAGE/NOTICES.txt and STAGE/licenses/: for every DLL in STAGE the part of the program
      it belongs to (Qt, the mingw-w64 runtime, the GCC runtime) and the libraries linked into the
      programs (miniupnpc, and the link's ngtcp2, GnuTLS, nettle, GMP, libmosquitto and libsodium),
      each part's version and where its source is, and the licence texts, taken from Debian's
      copyright files, Debian's common licences and Qt's source tree. A DLL of no known part is an error: nothing ships without its notice.

The texts are copied, never typed here; only the words around them are this script's.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path
from typing import NamedTuple

COMMON_LICENSES = Path("/usr/share/common-licenses")
MINGW = "x86_64-w64-mingw32"

# The third-party parts that Qt's attribution files name and that the Qt built by scripts/windows.sh
# compiles into the DLLs the zip carries (its modules Core, Gui, Widgets, Network and the plugins
# windows, offscreen, windowsvistastyle and qjpeg). Left out: what that build does not contain
# (forkfd and X11 code are Unix-only, pixman is ARM-only, Vulkan, OpenGL, D-Bus, the Android, macOS
# and WebAssembly parts, Qt Test's helpers, which the zip does not carry).
QT_PARTS = {
    "Qt Core": ["doubleconversion", "easing", "blake2", "md4", "md5", "sha1", "sha3_keccak",
                "sha3_endian", "rfc6234", "siphash", "tinycbor", "pcre2", "pcre2-sljit", "zlib",
                "unicode-character-database", "unicode-cldr"],
    "Qt GUI": ["freetype", "freetype-zlib", "freetype-bdf", "freetype-pcf", "harfbuzz-ng", "libpng",
               "md4c", "grayraster", "smooth-scaling-algorithm", "xserverhelper",
               "icc-sRGB-color-profile", "aglfn"],
    "Qt Network": ["psl", "libpsl"],
    "the JPEG plugin (imageformats/qjpeg.dll)": ["libjpeg"],
}
# Texts a part's attribution points to only in words.
QT_EXTRA_FILES = {"freetype": ["docs/FTL.TXT"]}

# The libraries linked into the programs (no DLL of their own), each by the -dev package whose
# version scripts/windows.sh builds: its name in the notices, what it does there, its licence where
# Debian's copyright file does not give it in its first License field (GnuTLS's is not
# machine-readable), and Debian's common licence texts that licence needs beside the copyright file.
class LinkedIn(NamedTuple):
    package: str
    name: str
    role: str
    licence: str = ""
    common_licences: tuple = ()


LINKED_IN = [
    LinkedIn("libminiupnpc-dev", "miniupnpc", "UPnP's description and answer parsers"),
    LinkedIn("libngtcp2-crypto-gnutls-dev", "ngtcp2", "QUIC, with its GnuTLS crypto library"),
    LinkedIn("libgnutls28-dev", "GnuTLS", "the TLS of QUIC, with its own copies of libtasn1 and libunistring",
             "the library: GNU Lesser General Public License, version 2.1 or later (LGPL-2.1-or-later)",
             ("LGPL-2.1",)),
    LinkedIn("nettle-dev", "Nettle", "GnuTLS's cryptography", "", ("LGPL-3",)),
    LinkedIn("libgmp-dev", "GMP", "Nettle's big numbers", "", ("LGPL-3",)),
    LinkedIn("libmosquitto-dev", "libmosquitto", "the MQTT client of the meeting point"),
    LinkedIn("libsodium-dev", "libsodium", "the sealed meeting messages"),
]


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def read_attributions(folder):
    """The entries of one qt_attribution.json (Qt writes newlines inside its strings)."""
    data = json.loads((folder / "qt_attribution.json").read_text(encoding="utf-8"), strict=False)
    return data if isinstance(data, list) else [data]


def named_files(entry):
    files = []
    for key in ("LicenseFile", "CopyrightFile"):
        if entry.get(key):
            files.append(entry[key])
    files += entry.get("LicenseFiles", [])
    return files + QT_EXTRA_FILES.get(entry.get("Id"), [])


def keep_qt(source, dest):
    source, dest = Path(source), Path(dest)
    kept = 0
    for attribution in sorted((source / "src").rglob("qt_attribution.json")):
        folder = attribution.parent
        wanted = [attribution] + [folder / name for name in
                                  (f for e in read_attributions(folder) for f in named_files(e))]
        for path in wanted:
            if path.is_file():
                target = dest / path.resolve().relative_to(source.resolve())
                target.parent.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(path, target)
                kept += 1
    shutil.copytree(source / "LICENSES", dest / "LICENSES", dirs_exist_ok=True)
    print(f"notices: kept {kept} attribution and licence files of Qt's source in {dest}")


def qt_entries(notices):
    """Every attribution entry of Qt's source, by Id, with the folder it was found in."""
    entries = {}
    for attribution in (Path(notices) / "src").rglob("qt_attribution.json"):
        for entry in read_attributions(attribution.parent):
            entries[entry["Id"]] = (entry, attribution.parent)
    return entries


def debian_package_of(path):
    """The Debian package that installed a file, its source package and source version."""
    package = run("dpkg-query", "-S", str(path)).split(":", 1)[0]
    source, version = run("dpkg-query", "-W", "-f=${source:Package} ${source:Version}", package).split()
    return package, source, version


def dep5_field(text, name):
    match = re.search(rf"^{name}:[ \t]*(.*)$", text, re.MULTILINE)
    return match.group(1).strip() if match else ""


def dep5_extract(text, path_part):
    """From a machine-readable copyright file: the Files paragraphs whose patterns name path_part
    the licences they give, and those paragraphs followed by the stand-alone texts of their
    licences, verbatim."""
    paragraphs = [p for p in re.split(r"\n[ \t]*\n", text) if p.strip()]
    # The library's own files, not its tests, which no program carries.
    chosen = [p for p in paragraphs if p.startswith("Files:") and path_part in p.split("\nCopyright:")[0]
              and "/tests" not in p.split("\nCopyright:")[0]]
    names = []
    for paragraph in chosen:
        for name in re.split(r" or | and |, ", dep5_field(paragraph, "License")):
            if name and name not in names:
                names.append(name)
    texts = [p for p in paragraphs if p.startswith("License:") and
             dep5_field(p, "License").lower() in {n.lower() for n in names}]
    return names, "\n\n".join(chosen + texts) + "\n"


def files_lines(files):
    return textwrap.wrap("Files: " + ", ".join(files), width=96, subsequent_indent="  ",
                         break_on_hyphens=False)


def wrapped(*paragraphs):
    """Each paragraph in lines of at most 96 characters, the lines after its first indented."""
    return [line for p in paragraphs
            for line in textwrap.wrap(p, width=96, subsequent_indent="  ", break_on_hyphens=False)]


def crlf(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


class Notices:
    def __init__(self, stage, qt_notices, qt_prefix, revision):
        self.stage = Path(stage)
        self.qt_notices = Path(qt_notices)
        self.qt_prefix = Path(qt_prefix)
        self.revision = revision
        self.licenses = self.stage / "licenses"
        self.dlls = sorted(p.relative_to(self.stage).as_posix()
                           for p in self.stage.rglob("*") if p.suffix.lower() == ".dll")

    def copy_text(self, name, text):
        path = self.licenses / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(crlf(text).encode("utf-8"))
        return f"licenses/{name}"

    def owner_of(self, dll):
        """Qt's, or the Debian package (as the cross compiler finds it) that a runtime DLL is from."""
        name = Path(dll).name
        if any((self.qt_prefix / folder / dll).is_file() for folder in ("bin", "plugins")):
            return "qt"
        found = run(f"{MINGW}-g++-posix", f"-print-file-name={name}")
        if os.path.isabs(found) and os.path.isfile(found):
            return debian_package_of(os.path.realpath(found))
        sys.exit(f"notices: {dll} belongs to no part with a notice; add one before shipping it")

    def qt_section(self, dlls):
        debian_version = run("dpkg-query", "-W", "-f=${Version}", "qt6-base-dev")
        version = debian_version.split(":")[-1].split("+")[0]
        copyright_file = Path("/usr/share/doc/libqt6core6/copyright").read_text(encoding="utf-8")
        debian = self.copy_text("qt/debian-copyright.txt", copyright_file)
        lgpl = self.copy_text("LGPL-3.txt", (COMMON_LICENSES / "LGPL-3").read_text(encoding="utf-8"))
        lines = [
            f"Qt {version}",
            "-" * len(f"Qt {version}"),
            *files_lines(dlls),
            "Licence: GNU Lesser General Public License, version 3 (LGPL-3.0-only), in",
            f"  {lgpl}; it builds on the GNU GPL version 3, LICENSE.txt.",
            f"  Debian's record of the copyright holders and licences of Qt's source: {debian}.",
            f"Source: Debian's source package qt6-base {debian_version} (Qt's qtbase {version} with",
            f"  Debian's changes): apt-get source qt6-base={debian_version}, or",
            f"  https://snapshot.debian.org/package/qt6-base/{debian_version}/",
            f"  scripts/windows.sh in Brindock's source builds these DLLs from it, with the options",
            "  it lists; you may rebuild them so and put your own in place of these.",
            "",
            "Qt contains these parts of others, each under its own licence:",
            "",
        ]
        entries = qt_entries(self.qt_notices)
        for module, ids in QT_PARTS.items():
            for part in ids:
                if part not in entries:
                    sys.exit(f"notices: Qt's source has no attribution {part!r}")
                entry, folder = entries[part]
                texts = []
                for name in named_files(entry):
                    path = folder / name
                    if not path.is_file():
                        sys.exit(f"notices: {path} is missing from the kept Qt notices")
                    texts.append(f"==> {name} <==\n\n" + path.read_text(encoding="utf-8", errors="replace"))
                head = [entry["Name"], "Version: " + (entry.get("Version") or "not stated"),
                        "License: " + entry["License"], "", entry.get("Copyright", "").strip(), ""]
                text_file = self.copy_text(f"qt/{part}.txt", "\n".join(head) + "\n" + "\n".join(texts))
                version_text = f" {entry['Version']}" if entry.get("Version") else ""
                lines.append(f"- {entry['Name']}{version_text}, in {module}: {entry['License']}; {text_file}")
        lines += ["",
                  "Portions of this software are copyright (C) 2022 The FreeType Project",
                  "(www.freetype.org). All rights reserved.",
                  "This software is based in part on the work of the Independent JPEG Group.", ""]
        return lines

    def runtime_section(self, package, source, version, dlls):
        copyright_path = Path(f"/usr/share/doc/{package}/copyright").resolve()
        text = copyright_path.read_text(encoding="utf-8")
        upstream = version.split(":")[-1].rsplit("-", 1)[0]
        built_using = run("dpkg-query", "-W", "-f=${Built-Using}", package)
        if source.startswith("gcc-mingw-w64") and built_using:
            # Debian builds the mingw-w64 GCC from its own GCC source: that is the version of the code.
            gcc_source, gcc_version = re.match(r"(\S+) \(= ([^)]+)\)", built_using).groups()
            title = f"The GCC runtime, GCC {gcc_version.split('-')[0]}"
            source_text = [f"Source: Debian's source package {gcc_source} {gcc_version}, built for Windows by",
                           f"  Debian's {source} {version}:",
                           f"  apt-get source {gcc_source}={gcc_version} {source}={version}, or",
                           f"  https://snapshot.debian.org/package/{gcc_source}/{gcc_version}/",
                           "Licence: GNU GPL version 3 or later (LICENSE.txt) with the GCC Runtime Library",
                           "  Exception, version 3.1, which lets any program use these libraries under its",
                           "  own terms; both are in Debian's copyright file:"]
            name = "gcc-runtime"
        else:
            title = f"The mingw-w64 runtime, mingw-w64 {upstream}"
            home = dep5_field(text, "Source")
            licences, notice = dep5_extract(text, "/winpthreads/")
            if not licences:
                sys.exit(f"notices: {copyright_path} says nothing of winpthreads")
            winpthreads = self.copy_text("mingw-w64/winpthreads.txt", notice)
            source_text = [f"Source: Debian's source package {source} {version}: apt-get source {source}={version},",
                           f"  or https://snapshot.debian.org/package/{source}/{version}/"
                           + (f"; upstream {home}" if home else ""),
                           *textwrap.wrap(f"Licence: libwinpthread (winpthreads): {', '.join(licences)}; its "
                                          f"copyright holders and licence texts, from Debian's copyright file, "
                                          f"in {winpthreads}.", width=96, subsequent_indent="  "),
                           "  Every licence of mingw-w64 is in Debian's whole copyright file:"]
            name = "mingw-w64"
        copied = self.copy_text(f"{name}/debian-copyright.txt", text)
        return [title, "-" * len(title), *files_lines(dlls)] + source_text + [f"  {copied}", ""]

    def linked_in_section(self, part):
        """A library linked into the programs themselves (no DLL of its own), which
        scripts/windows.sh cross-builds from Debian's source package of the -dev package named."""
        source, version = run("dpkg-query", "-W", "-f=${source:Package} ${source:Version}", part.package).split()
        upstream = re.sub(r"\+dfsg\d*$", "", version.split(":")[-1].rsplit("-", 1)[0])
        text = Path(f"/usr/share/doc/{part.package}/copyright").resolve().read_text(encoding="utf-8")
        licence = part.licence or dep5_field(text, "License")
        copied = self.copy_text(f"{part.name.lower()}/debian-copyright.txt", text)
        texts = [self.copy_text(f"{name}.txt", (COMMON_LICENSES / name).read_text(encoding="utf-8"))
                 for name in part.common_licences]
        title = f"{part.name} {upstream}"
        return [title, "-" * len(title)] + wrapped(
            f"Files: linked into brindock.exe and brindock-cli.exe ({part.role})",
            f"Licence: {licence}; " + (f"in {', '.join(texts)}; " if texts else "")
            + f"its copyright holders and licence texts, from Debian's copyright file: {copied}",
            f"Source: Debian's source package {source} {version}: apt-get source {source}={version}, or "
            f"https://snapshot.debian.org/package/{source}/{version}/; scripts/windows.sh builds it from "
            "there for Windows.") + [""]

    def relinking_section(self):
        """What the LGPL asks of a program with LGPL libraries linked in statically."""
        names = [part.name for part in LINKED_IN if part.common_licences]
        text = (f"{', '.join(names[:-1])} and {names[-1]} are linked statically into brindock.exe and "
                "brindock-cli.exe. Their licences let you change them and link the programs with your "
                "changed versions. This zip holds no object files of the programs; their complete source "
                f"is Brindock's source tree of this version (revision {self.revision}), under the GNU GPL "
                "(LICENSE.txt), and its scripts/windows.sh builds these libraries from the Debian source "
                "packages named above and links the programs with them, so that a changed library can be "
                "built and linked in their place the same way.")
        title = "Relinking with changed libraries"
        return [title, "-" * len(title), *textwrap.wrap(text, width=96), ""]

    def write(self):
        owners = {}
        for dll in self.dlls:
            owners.setdefault(self.owner_of(dll), []).append(dll)
        version = re.match(r"brindock-([^-]+)-", self.stage.name)
        title = f"Brindock {version.group(1) if version else ''}".strip()
        lines = [
            f"{title}: notices of the software it consists of",
            "=" * len(f"{title}: notices of the software it consists of"),
            "",
            title,
            "-" * len(title),
            "Files: brindock.exe, brindock-cli.exe",
            "Copyright (C) 2026 The Brindock Crew",
            "Licence: GNU General Public License, version 3 or later (GPL-3.0-or-later), LICENSE.txt.",
            f"Source: the Brindock source tree of this version (revision {self.revision}).",
            "",
        ]
        if "qt" in owners:
            lines += self.qt_section(owners.pop("qt"))
        for (package, source, version), dlls in sorted(owners.items(), key=lambda item: item[0][1]):
            lines += self.runtime_section(package, source, version, dlls)
        for part in LINKED_IN:
            lines += self.linked_in_section(part)
        lines += self.relinking_section()
        (self.stage / "NOTICES.txt").write_bytes(crlf("\n".join(lines)).encode("utf-8"))
        print(f"notices: NOTICES.txt names {len(self.dlls)} DLLs; licenses/ holds "
              f"{sum(1 for p in self.licenses.rglob('*') if p.is_file())} texts")


def main(argv):
    if len(argv) == 3 and argv[0] == "keep-qt":
        keep_qt(argv[1], argv[2])
    elif len(argv) == 5 and argv[0] == "write":
        Notices(*argv[1:]).write()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
