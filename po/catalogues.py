#!/usr/bin/env python3
"""The program's translation catalogues: po/<language>.po for each language of po/LINGUAS,
and their template po/vantoric-lab.pot, made of every text the program, its pages, its
desktop entry, its AppStream metadata and its manual page show.

    po/catalogues.py template OUT.pot   writes the template as the sources hold it now
    po/catalogues.py update             rewrites po/vantoric-lab.pot and merges it into each
                                        po/<language>.po (new texts untranslated, changed
                                        ones marked fuzzy for the translator to review)

Texts are found by Debian's gettext tools (xgettext: tr() and tr_noop() in the C++ and
JavaScript sources, the desktop entry's keys, the AppStream file by its ITS rules) and po4a
(the manual page), then merged by msgcat.
"""
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
PO_DIR = ROOT / "po"
DOMAIN = "vantoric-lab"
TEMPLATE = PO_DIR / f"{DOMAIN}.pot"

# Sources of texts, relative to the repository.
CODE_GLOBS = ["base/*.h", "base/*.cpp", "privacy/*.h", "privacy/*.cpp", "app/*.h", "app/*.cpp",
              "web/*.h", "web/*.cpp", "web/*.js", "shell/*.h", "shell/*/*.cpp", "tools/*.cpp"]
DESKTOP_ENTRY = "resources/com.vantoric.lab.desktop"
METAINFO = "resources/com.vantoric.lab.metainfo.xml"
MANUAL_PAGES = ["resources/man/vantoric-lab.1"]
ITS_RULES = "/usr/share/gettext/its/metainfo.its"


def languages():
    return (PO_DIR / "LINGUAS").read_text().split()


def run(args, **kwargs):
    result = subprocess.run([str(a) for a in args], cwd=ROOT, capture_output=True, text=True,
                            **kwargs)
    if result.returncode != 0:
        raise SystemExit(f"{args[0]} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def code_files():
    files = sorted({str(p.relative_to(ROOT)) for pattern in CODE_GLOBS for p in ROOT.glob(pattern)})
    return [f for f in files if not f.endswith("_test.cpp")]


def write_template(out):
    """Writes the template of every text the sources hold to `out`."""
    out = pathlib.Path(out).resolve()
    common = ["--from-code=UTF-8", "--add-location=file", "--package-name=Vantoric Lab",
              "--msgid-bugs-address=packages@vantoric.com"]
    with tempfile.TemporaryDirectory(prefix="vantoric-pot-") as work:
        work = pathlib.Path(work)
        parts = [work / name for name in ("code.pot", "desktop.pot", "metainfo.pot", "man.pot")]
        # Code: only our own markers (no default keywords such as gettext or _).
        run(["xgettext", *common, "-k", "--keyword=tr", "--keyword=tr_noop",
             "--add-comments=TRANSLATORS:", "-o", parts[0], *code_files()])
        run(["xgettext", *common, "--language=Desktop", "-o", parts[1], DESKTOP_ENTRY])
        run(["xgettext", *common, f"--its={ITS_RULES}", "-o", parts[2], METAINFO])
        man = [arg for page in MANUAL_PAGES for arg in ("-m", page)]
        run(["po4a-updatepo", "-f", "man", "-M", "UTF-8", *man, "-p", parts[3]])
        run(["msgcat", "--use-first", "--add-location=file", "-o", out, *parts])


def update():
    """Rewrites the template and merges it into every language's catalogue."""
    with tempfile.TemporaryDirectory(prefix="vantoric-pot-") as work:
        fresh = pathlib.Path(work) / "fresh.pot"
        write_template(fresh)
        text = fresh.read_text()
        # Only a new creation date: the file is left as it is.
        if not TEMPLATE.exists() or strip_date(TEMPLATE.read_text()) != strip_date(text):
            TEMPLATE.write_text(text)
    for language in languages():
        po = PO_DIR / f"{language}.po"
        if po.exists():
            run(["msgmerge", "--quiet", "--update", "--backup=none", "--add-location=file",
                 po, TEMPLATE])
        else:
            run(["msginit", "--no-translator", f"--locale={language}", "-i", TEMPLATE, "-o", po])


def unquote(line):
    """The text of one quoted line of a .po file."""
    body = line[line.index('"') + 1:line.rindex('"')]
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}
    out, i = [], 0
    while i < len(body):
        if body[i] == "\\" and i + 1 < len(body):
            out.append(escapes.get(body[i + 1], "\\" + body[i + 1]))
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def read_po(path):
    """The entries of a .po or .pot file as dicts: msgctxt, msgid, msgid_plural, msgstr (the
    first form), flags (a set), obsolete (True for "#~" entries), references (a list)."""
    entries, entry, field = [], None, None

    def finish():
        if entry is not None and "msgid" in entry:
            entries.append(entry)

    for raw in pathlib.Path(path).read_text(encoding="utf-8").splitlines() + [""]:
        obsolete = raw.startswith("#~")
        line = raw[2:].strip() if obsolete else raw.strip()
        if not line:
            finish()
            entry, field = None, None
            continue
        if entry is None:
            entry = {"flags": set(), "references": [], "obsolete": False, "msgstr": ""}
        entry["obsolete"] = entry["obsolete"] or obsolete
        if line.startswith("#,"):
            entry["flags"].update(flag.strip() for flag in line[2:].split(","))
        elif line.startswith("#:"):
            entry["references"].extend(line[2:].split())
        elif line.startswith("#"):
            continue
        elif line.startswith('"'):
            entry[field] += unquote(line)
        else:
            keyword = line.split(None, 1)[0]
            field = "msgstr" if keyword == "msgstr[0]" else keyword
            if keyword.startswith("msgstr[") and keyword != "msgstr[0]":
                field = "other_forms"
                entry.setdefault(field, "")
            entry[field] = unquote(line)
    return entries


def strip_date(text):
    return "\n".join(line for line in text.splitlines() if not line.startswith('"POT-Creation-Date'))


if __name__ == "__main__":
    if sys.argv[1:2] == ["template"] and len(sys.argv) == 3:
        write_template(sys.argv[2])
    elif sys.argv[1:] == ["update"]:
        update()
    else:
        raise SystemExit(__doc__)
