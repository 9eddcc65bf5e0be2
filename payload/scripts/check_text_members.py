#!/usr/bin/env python3
"""Checks the built text members: CR LF line ends only, and the INF entries the browser's code download needs."""
import configparser
import sys


def crlf_only(data):
    return b"\n" in data and data.count(b"\n") == data.count(b"\r\n") and data.count(b"\r") == data.count(b"\r\n")


def main(members):
    problems = []
    for name in ("viewer.txt", "torv.inf"):
        with open("%s/%s" % (members, name), "rb") as f:
            data = f.read()
        if not crlf_only(data):
            problems.append("%s: not every line ends with CR LF" % name)
    inf = configparser.ConfigParser(interpolation=None)
    with open("%s/torv.inf" % members, encoding="ascii", newline="") as f:
        inf.read_file(f)
    expected = {
        ("version", "signature"): '"$CHICAGO$"',
        ("Add.Code", "IETorv.dll"): "IETorv.dll",
        ("IETorv.dll", "clsid"): "{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}",
        ("IETorv.dll", "FileVersion"): "3,3,0,27",
        ("IETorv.dll", "RegisterServer"): "yes",
    }
    for (section, key), value in expected.items():
        got = inf.get(section, key, fallback=None)
        if got != value:
            problems.append("torv.inf: [%s] %s is %r, expected %r" % (section, key, got, value))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
