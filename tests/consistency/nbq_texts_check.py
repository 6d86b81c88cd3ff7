"""Fails when nbq-check's copy of nbq.exe's texts (nbqcheck/nbq_texts.h)
drifts from the program's own: the dialog's caption and control texts in
resources/nbq.rc and its font (winshared/nbq_dialog.h), the status texts
in app/texts.h. nbq-check keeps the copy
on purpose (it reads the dialog back as a user sees it), so a change of a
text in the program must be made there too, or every check on a real
Windows would report it as garbled.

usage: python3 nbq_texts_check.py SOURCE_ROOT
"""

import os
import re
import sys

# {IDC_NAME, L"...", L"...", L"text"} rows of kNbqControlTexts; a row's
# literal may be split over lines.
ROW = re.compile(r'\{nbq_dialog::(IDC_[A-Z_]+),\s*L"[^"]*",\s*L"[^"]*",\s*L"([^"]*)"\}')
WIDE = r'\s*=\s*L"([^"]*)";'
RUNTIME = {"kNbqReading": "NBQ_TEXT_READING", "kNbqDone": "NBQ_TEXT_DONE",
           "kNbqFailed": "NBQ_TEXT_FAILED"}


def read(root, *parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    copy = re.sub(r'"\s+L"', "", read(root, "nbqcheck", "nbq_texts.h"))
    rc = read(root, "resources", "nbq.rc")
    texts = read(root, "app", "texts.h")
    problems = []

    caption = re.search(r"kNbqCaption\[\]" + WIDE, copy)
    rc_caption = re.search(r'^CAPTION "([^"]*)"', rc, re.M)
    if not caption or not rc_caption:
        problems.append("no caption in nbqcheck/nbq_texts.h or resources/nbq.rc")
    elif caption.group(1) != rc_caption.group(1):
        problems.append("caption %r, nbq.rc says %r" % (caption.group(1), rc_caption.group(1)))

    controls = {name: text for text, name in
                re.findall(r'^\s*CONTROL "([^"]*)", (IDC_[A-Z_]+),', rc, re.M)}
    rows = ROW.findall(copy)
    if not rows:
        problems.append("nbqcheck/nbq_texts.h: no row of kNbqControlTexts found")
    for name, text in rows:
        if name not in controls:
            problems.append("%s is no control of nbq.rc" % name)
        elif controls[name] != text:
            problems.append("%s: %r, nbq.rc says %r" % (name, text, controls[name]))
    labelled = sorted(i for i, t in controls.items() if t)
    missing = sorted(set(labelled) - {name for name, _ in rows})
    if missing:
        problems.append("controls with a text that nbq-check does not check: %s" % ", ".join(missing))

    # The font nbq-check measures the texts in is the template's.
    header = read(root, "winshared", "nbq_dialog.h")
    face = re.search(r"kTemplateFace\[\]" + WIDE, header)
    points = re.search(r"kTemplatePoints = (\d+);", header)
    font = re.search(r'^FONT (\d+), "([^"]+)"', rc, re.M)
    if not (face and points and font) or (face.group(1), points.group(1)) != (font.group(2),
                                                                              font.group(1)):
        problems.append("winshared/nbq_dialog.h's template font differs from nbq.rc's FONT line")

    for constant, macro in RUNTIME.items():
        ours = re.search(constant + r"\[\]" + WIDE, copy)
        theirs = re.search(r'^#define %s "([^"]*)"' % macro, texts, re.M)
        if not ours or not theirs:
            problems.append("%s or %s not found" % (constant, macro))
        elif ours.group(1) != theirs.group(1):
            problems.append("%s %r, app/texts.h's %s says %r" % (constant, ours.group(1), macro,
                                                               theirs.group(1)))
    if problems:
        sys.exit("nbq-check's texts differ from the program's:\n  " + "\n  ".join(problems))
    print("nbq-check's %d texts match resources/nbq.rc and app/texts.h" % (len(rows) + 4))


if __name__ == "__main__":
    main()
