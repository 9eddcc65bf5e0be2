#!/usr/bin/env python3
"""The manifest built into the setup program: well-formed XML that asks for the common controls 6, administrator
rights, and declares the Windows versions it supports (Vista, 7, 8, 8.1, 10 and 11) by their documented ids.

Usage: manifest_test.py SETUP_EXE"""

import sys
import xml.etree.ElementTree as ElementTree

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Windows Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}


def embedded_manifest(path):
    # The resource holds the manifest's bytes as written; the program holds exactly one.
    with open(path, "rb") as f:
        data = f.read()
    start = data.find(b"<?xml")
    end = data.find(b"</assembly>", start)
    if start < 0 or end < 0 or data.find(b"<?xml", start + 1) >= 0:
        raise ValueError("no single manifest in %s" % path)
    return data[start:end + len(b"</assembly>")]


def main():
    failures = []
    root = ElementTree.fromstring(embedded_manifest(sys.argv[1]))
    if root.tag != ASM_V1 + "assembly":
        failures.append("root element %s" % root.tag)
    controls = [a.get("name") for a in root.iter(ASM_V1 + "assemblyIdentity")]
    if "Microsoft.Windows.Common-Controls" not in controls:
        failures.append("no dependency on the common controls")
    levels = [e.get("level") for e in root.iter(ASM_V3 + "requestedExecutionLevel")]
    if levels != ["requireAdministrator"]:
        failures.append("execution level %s" % levels)
    ids = [e.get("Id") for e in root.iter(COMPATIBILITY + "supportedOS")]
    if sorted(ids) != sorted(SUPPORTED):
        failures.append("supportedOS ids %s, expected those of %s" % (ids, ", ".join(SUPPORTED.values())))
    for failure in failures:
        print("FAILED: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
