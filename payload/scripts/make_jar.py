#!/usr/bin/env python3
"""Packs compiled classes and a manifest into a Java archive that is the same byte for byte on every build: fixed
entry order (manifest first, then the rest sorted), fixed timestamps and permissions, deflate at a fixed level."""
import os
import sys
import zipfile

# The earliest time a zip entry can carry; a fixed stamp makes the archive independent of the build's clock.
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def add_entry(archive, name, data):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.create_system = 0
    info.external_attr = 0
    archive.writestr(info, data, compresslevel=9)


def make_jar(out_path, manifest_path, classes_dir):
    with open(manifest_path, "rb") as f:
        manifest = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    members = []
    for root, _dirs, files in os.walk(classes_dir):
        for name in files:
            full = os.path.join(root, name)
            members.append((os.path.relpath(full, classes_dir).replace(os.sep, "/"), full))
    members.sort()
    if not members:
        raise ValueError("no classes in %s" % classes_dir)
    with zipfile.ZipFile(out_path + ".tmp", "w") as archive:
        add_entry(archive, "META-INF/MANIFEST.MF", manifest)
        for name, full in members:
            with open(full, "rb") as f:
                add_entry(archive, name, f.read())
    os.replace(out_path + ".tmp", out_path)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: make_jar.py OUT.jar MANIFEST CLASSES_DIR\n")
        return 2
    try:
        make_jar(argv[1], argv[2], argv[3])
    except (OSError, ValueError) as error:
        sys.stderr.write("make_jar.py: %s\n" % error)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
