"""The translations against the texts the program shows: the template po/vantoric-lab.pot must
hold every text the sources hold now (as gettext's tools extract them), and every language's
catalogue must translate every one of them, nothing fuzzy, with the same {name} blanks."""
import pathlib
import re
import sys
import tempfile
import unittest

PO_DIR = pathlib.Path(__file__).resolve().parents[2] / "po"
sys.path.insert(0, str(PO_DIR))
import catalogues  # noqa: E402

UPDATE = "run `cmake --build build/default --target update-po`, then translate"


def key(entry):
    return (entry.get("msgctxt"), entry["msgid"])


def blanks(text):
    return sorted(re.findall(r"\{[A-Za-z_]+\}", text))


class Catalogues(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory(prefix="vantoric-po-") as work:
            fresh = pathlib.Path(work) / "fresh.pot"
            catalogues.write_template(fresh)
            cls.texts = {key(e): e for e in catalogues.read_po(fresh) if e["msgid"]}

    def test_template_holds_the_texts_of_the_sources(self):
        template = {key(e) for e in catalogues.read_po(catalogues.TEMPLATE)
                    if e["msgid"] and not e["obsolete"]}
        self.assertEqual(sorted(set(self.texts) - template, key=str), [],
                         f"texts missing from po/vantoric-lab.pot: {UPDATE}")
        self.assertEqual(sorted(template - set(self.texts), key=str), [],
                         f"po/vantoric-lab.pot holds texts the sources no longer show: {UPDATE}")

    def test_every_language_has_a_catalogue(self):
        self.assertEqual(sorted(p.stem for p in PO_DIR.glob("*.po")),
                         sorted(catalogues.languages()), "po/LINGUAS and po/*.po disagree")

    def test_every_text_is_translated_in_every_language(self):
        for language in catalogues.languages():
            with self.subTest(language=language):
                entries = {key(e): e for e in catalogues.read_po(PO_DIR / f"{language}.po")
                           if e["msgid"] and not e["obsolete"]}
                problems = []
                for text, source in self.texts.items():
                    entry = entries.get(text)
                    if entry is None:
                        problems.append(f"missing: {text[1]!r}")
                    elif "fuzzy" in entry["flags"]:
                        problems.append(f"fuzzy: {text[1]!r}")
                    elif not entry["msgstr"]:
                        problems.append(f"untranslated: {text[1]!r}")
                    elif blanks(entry["msgstr"]) != blanks(source["msgid"]):
                        problems.append(f"blanks {blanks(entry['msgstr'])} in place of "
                                        f"{blanks(source['msgid'])}: {text[1]!r}")
                    elif "msgid_plural" in source:
                        problems.append(f"plural forms are not supported: {text[1]!r}")
                problems += [f"not shown by the program: {text[1]!r}"
                             for text in entries if text not in self.texts]
                self.assertEqual(problems, [], f"po/{language}.po: {UPDATE}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
