"""The tests' mirrors of the tables that the launcher and the packer keep
in their sources: the launcher's messages (base/messages.h against
tests/common/messages.py) and the placeholders of path templates (the
launcher's and the packer's tables, and the fuzzer's dictionary of
templates, against tests/common/placeholders.py).
A text or a name changed on one side only fails here, before any suite
expects the old one."""
import ast
import re
import sys
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "common"))
import messages  # noqa: E402
import placeholders  # noqa: E402

# A C string literal, or several next to each other.
LITERALS = r'((?:"(?:[^"\\]|\\.)*"\s*)+)'


def c_text(literals):
    """The text of adjacent C string literals (the escapes the table uses)."""
    parts = re.findall(r'"((?:[^"\\]|\\.)*)"', literals)
    return "".join(ast.literal_eval('"' + part + '"') for part in parts)


def header_messages(text):
    """{name: text} of the header's constants."""
    return {name: c_text(literals)
            for name, literals in re.findall(r"inline constexpr char (k\w+)\[\] =\s*" + LITERALS + ";", text)}


def header_reporters(text):
    """{name: reporter} from the table in the header's leading comment."""
    return dict(re.findall(r"^//\s+(k\w+)\s+(\w+)\s", text, re.MULTILINE))


def table_rows(source, declaration):
    """The rows between `declaration = {` and its `};`."""
    start = source.index(declaration)
    body = source[source.index("{", start) + 1:source.index("};", start)]
    return body


class MessagesMirror(unittest.TestCase):
    def setUp(self):
        self.header = (ROOT / "base" / "messages.h").read_text()

    def test_every_text_of_the_header_is_mirrored_as_the_launcher_writes_it(self):
        texts = header_messages(self.header)
        reporters = header_reporters(self.header)
        self.assertGreaterEqual(len(texts), 17)
        self.assertEqual(sorted(reporters), sorted(texts), "the header's comment table and its constants differ")
        self.assertEqual(sorted(messages.BY_HEADER_NAME), sorted(texts))
        for name, text in texts.items():
            with self.subTest(name=name):
                # fail_with_message writes the text and a newline.
                written = text + "\n" if reporters[name] == "fail_with_message" else text
                self.assertEqual(messages.BY_HEADER_NAME[name], written)


class PlaceholdersMirror(unittest.TestCase):
    def test_the_launcher_expands_the_mirrored_names(self):
        source = (ROOT / "runtime_env" / "path_template.cpp").read_text()
        rows = table_rows(source, "const Placeholder kPlaceholders[]")
        names = re.findall(r'\{L"(\w+)",', rows)
        self.assertEqual(len(names), len(set(names)))
        self.assertEqual(sorted(names), sorted(placeholders.PLACEHOLDERS))

    def test_the_packer_checks_the_mirrored_names_by_their_kind(self):
        source = (ROOT / "tools" / "pack" / "image" / "run_base_template.cpp").read_text()
        rows = table_rows(source, "constexpr Placeholder kPlaceholders[]")
        table = dict(re.findall(r'\{"(\w+)", Kind::(\w+)\}', rows))
        self.assertEqual(len(re.findall(r'\{"', rows)), len(table))
        self.assertEqual(table, placeholders.PLACEHOLDERS)
        # The refusal of an unknown name lists those a run base may hold.
        known = re.search(r'"\}; known: (.*?)"\);', source, re.DOTALL).group(1)
        listed = re.findall(r"\{(\w+)\}", known)
        self.assertEqual(sorted(listed),
                         sorted(placeholders.of_kind(placeholders.STARTS_PATH) + placeholders.of_kind(placeholders.TEXT)))

    def test_the_fuzzers_dictionary_of_templates_holds_every_name(self):
        words = (ROOT / "fuzz" / "dict" / "run_base_template.dict").read_text()
        fields = set(re.findall(r'^\w+="\{(\w+)\}"$', words, re.MULTILINE))
        self.assertEqual(fields, set(placeholders.PLACEHOLDERS))


if __name__ == "__main__":
    unittest.main()
