#!/usr/bin/env python3
"""Writes the control's date member: seven 16-bit little-endian words (year, month, day of month, day of week with
Sunday 0, hour, minute, second), from one setting "YYYY-MM-DD HH:MM:SS"."""
import datetime
import struct
import sys


def control_date_bytes(setting):
    """The 14 bytes for a setting; raises ValueError for a malformed or impossible date."""
    moment = datetime.datetime.strptime(setting.strip(), "%Y-%m-%d %H:%M:%S")
    day_of_week = (moment.weekday() + 1) % 7  # weekday() counts from Monday
    return struct.pack("<7H", moment.year, moment.month, moment.day, day_of_week,
                       moment.hour, moment.minute, moment.second)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: make_control_date.py \"YYYY-MM-DD HH:MM:SS\" OUT\n")
        return 2
    try:
        data = control_date_bytes(argv[1])
    except ValueError as error:
        sys.stderr.write("make_control_date.py: bad date setting \"%s\": %s\n" % (argv[1], error))
        return 1
    with open(argv[2], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
