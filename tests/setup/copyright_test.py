#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The onebit developers
# SPDX-License-Identifier: MIT
"""The Debian package's copyright file read by python3-debian's parser of the
machine-readable format, strictly: it names onebit, every file git tracks in
the tree falls under a Files paragraph whose licence is Expat alone, and the
Expat text it gives is LICENSE's, word for word. Prints a line for each fault
and exits with 1; exits with 77 (skipped) where the tree is not a git
checkout, as then nothing tells its files from a build's.

  copyright_test.py COPYRIGHT SOURCE_DIR
"""
import subprocess
import sys

from debian import copyright as dep5


def words(text):
    return " ".join(text.split())


def licence_text(parsed, paragraph):
    """The text of the paragraph's licence: its own, or a License paragraph's."""
    if paragraph.license.text:
        return paragraph.license.text
    for standalone in parsed.all_license_paragraphs():
        if standalone.license.synopsis == paragraph.license.synopsis:
            return standalone.license.text
    return ""


def main(copyright_path, source_dir):
    listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z"],
                            capture_output=True, check=False)
    if listed.returncode != 0:
        print(f"SKIP: {source_dir} is not a git checkout")
        return 77
    files = [f for f in listed.stdout.decode().split("\0") if f]

    try:
        with open(copyright_path, encoding="utf-8") as f:
            parsed = dep5.Copyright(f, strict=True)
    except (OSError, ValueError, dep5.Error) as e:
        print(f"FAIL: {copyright_path} does not parse: {e}")
        return 1

    faults = []
    if not parsed.header.known_format():
        faults.append(f"unknown Format: {parsed.header.format}")
    if parsed.header.upstream_name != "onebit":
        faults.append(f"Upstream-Name: {parsed.header.upstream_name}")
    with open(f"{source_dir}/LICENSE", encoding="utf-8") as f:
        licence = f.read()
    expat = words(licence[licence.find("Permission is hereby granted"):])

    for name in files:
        paragraph = parsed.find_files_paragraph(name)
        if paragraph is None:
            faults.append(f"no Files paragraph covers {name}")
        elif paragraph.license.synopsis != "Expat":
            faults.append(f"{name}: License: {paragraph.license.synopsis}")
        elif words(licence_text(parsed, paragraph)) != expat:
            faults.append(f"{name}: the Expat text differs from LICENSE's")
    for fault in faults[:20]:
        print(f"FAIL: {fault}")
    if faults:
        print(f"FAIL: {copyright_path}: {len(faults)} faults in all")
        return 1
    print(f"{copyright_path}: {len(files)} files, each under Expat with LICENSE's text")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.rsplit("\n\n", 1)[1].strip())
    sys.exit(main(sys.argv[1], sys.argv[2]))
