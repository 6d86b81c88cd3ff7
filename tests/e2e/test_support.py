"""The support module's own checks, which need no Wine: the text comparison
the other tests report their failures with, and the code-page model they
expect the program's texts through. That every test file and case
class here still brings tests is checked by scripts/lib/run-unittests.py, which
runs this folder."""

import unittest

import nbq_e2e
from nbq_e2e import ansi_bytes, ansi_text, as_shown, text_difference


LONG = "Event 000001 paper path nominal\r\n" * 3000

# (name, actual, expected, what the report of the difference must hold)
DIFFERENCES = [
    ("one character changed", "abc\r\ndefg", "abc\r\ndeXg",
     ["expected 9 characters, got 9", "offset 7 (line 2, column 3)",
      "expected: 'abc\\r\\nde' | 'Xg'", "got:      'abc\\r\\nde' | 'fg'"]),
    ("actual cut short", "abc", "abcd",
     ["expected 4 characters, got 3", "offset 3 (line 1, column 4)", "got:      'abc' | ''"]),
    ("actual longer", "abcd", "abc", ["expected 3 characters, got 4", "offset 3"]),
    ("empty against text", "", "x", ["expected 1 characters, got 0", "offset 0"]),
    ("bytes", b"\xcc\xe5\xf1\xf2\xee", b"\xcc\xe5\xf1\xf2\xe0",
     ["expected 5 bytes, got 5", "offset 4", "expected: b'\\xcc\\xe5\\xf1\\xf2' | b'\\xe0'"]),
    # Deep in a long text: the context around the spot only, cut on both sides.
    ("far into a long text", LONG[:50000] + "X" + LONG[50001:], LONG,
     ["expected 99000 characters, got 99000", "offset 50000 (line 1516, column 6)",
      "expected: ...'", "| ' 000001", "got:      ...'", "| 'X000001", "'..."]),
]


class TextDifference(unittest.TestCase):
    def test_equal_texts_have_no_difference(self):
        for text in ("", "abc\r\n", b"\x00\xff", LONG):
            with self.subTest(text=text[:10]):
                self.assertIsNone(text_difference(text, text))

    def test_description_names_lengths_offset_and_context(self):
        for name, actual, expected, parts in DIFFERENCES:
            with self.subTest(name):
                described = text_difference(actual, expected)
                self.assertIsNotNone(described)
                for part in parts:
                    self.assertIn(part, described)

    def test_context_is_bounded(self):
        described = text_difference(LONG[:50000] + "X" + LONG[50001:], LONG, context=40)
        self.assertLess(len(described), 600, described)

    def test_assert_text_equal_fails_with_the_description_and_message(self):
        case = nbq_e2e.NbqTestCase("assertTextEqual")
        case.assertTextEqual("same", "same")
        with self.assertRaises(AssertionError) as raised:
            case.assertTextEqual("abcX", "abcd", "the pane")
        self.assertIn("first difference at offset 3", str(raised.exception))
        self.assertIn("the pane", str(raised.exception))


class CodePage(unittest.TestCase):
    # (the program's text, the system's code page, what the user sees)
    SHOWN = [
        ("Получение данных выполнено.", "cp1251", "Получение данных выполнено."),
        ("Получение данных выполнено.", "cp1252", "Ïîëó÷åíèå äàííûõ âûïîëíåíî."),
        ("Model Name : Korvex LX-4200", "cp1252", "Model Name : Korvex LX-4200"),
        ("Ёё", "cp1252", "¨¸"),
    ]

    def test_program_texts_as_each_code_page_shows_them(self):
        for text, codec, shown in self.SHOWN:
            with self.subTest(text=text, codec=codec):
                self.assertEqual(as_shown(text, codec), shown)

    def test_every_byte_comes_back_through_the_shown_text(self):
        data = bytes(range(1, 256))
        for codec in ("cp1251", "cp1252"):
            with self.subTest(codec=codec):
                self.assertEqual(ansi_bytes(ansi_text(data, codec), codec), data)

    def test_undefined_bytes_are_the_control_characters_of_their_value(self):
        self.assertEqual(ansi_text(b"\x81\x8d\x8f\x90\x9d", "cp1252"), "\x81\x8d\x8f\x90\x9d")
        self.assertEqual(ansi_text(b"\x98", "cp1251"), "\x98")
        with self.assertRaises(UnicodeEncodeError):
            ansi_bytes("Ж", "cp1252")


if __name__ == "__main__":
    unittest.main()
