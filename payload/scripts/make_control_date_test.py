#!/usr/bin/env python3
"""Cases for the date member generator: day of week, byte order, and settings that must be refused."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_control_date import control_date_bytes  # noqa: E402


class ControlDateBytesTest(unittest.TestCase):
    CASES = [
        ("1999-07-05 09:03:07", (1999, 7, 5, 1, 9, 3, 7)),      # a Monday
        ("2000-02-29 23:59:59", (2000, 2, 29, 2, 23, 59, 59)),  # leap day, a Tuesday
        ("1998-11-01 00:00:00", (1998, 11, 1, 0, 0, 0, 0)),     # a Sunday is day 0
        ("2004-01-03 12:30:00", (2004, 1, 3, 6, 12, 30, 0)),    # a Saturday is day 6
    ]

    def test_words(self):
        for setting, words in self.CASES:
            with self.subTest(setting=setting):
                data = control_date_bytes(setting)
                self.assertEqual(len(data), 14)
                self.assertEqual(struct.unpack("<7H", data), words)

    def test_little_endian(self):
        self.assertEqual(control_date_bytes("1999-07-05 09:03:07")[:2], b"\xcf\x07")

    def test_refused(self):
        for setting in ["1999-02-29 00:00:00", "1999-07-05", "1999-13-01 00:00:00", "1999-07-05 24:00:00", ""]:
            with self.subTest(setting=setting):
                with self.assertRaises(ValueError):
                    control_date_bytes(setting)


if __name__ == "__main__":
    unittest.main()
