"""Fails when nbq-check's copy of nbq.exe's texts (nbqcheck/nbq_texts.h)
drifts from the program's own: the dialog's caption and control texts in
resources/nbq.rc, and the template's font (winshared/nbq_dialog.h). The
template's texts exist only in the .rc file, which no C++ includes, so
nbq-check holds copies; a change of a text in the program must be made
there too, or every check on a real Windows would report it as garbled.
The status texts nbq-check takes from app/texts.h itself, and the check
fails when they are copies again.

usage: python3 nbq_texts_check.py SOURCE_ROOT
"""

import os
import re
import sys

# {IDC_NAME, L"...", L"...", L"text"} rows of kNbqControlTexts; a row's
# literal may be split over lines.
ROW = re.compile(r'\{(IDC_[A-Z_]+),\s*L"[^"]*",\s*L"[^"]*",\s*L"([^"]*)"\}')
WIDE = r'\s*=\s*L"([^"]*)";'
RUNTIME = {"kNbqReading": "NBQ_TEXT_READING", "kNbqDone": "NBQ_TEXT_DONE",
           "kNbqFailed": "NBQ_TEXT_FAILED"}
COPY = "nbqcheck/nbq_texts.h"


def read(root, *parts):
    with open(os.path.join(root, *parts), encoding="utf-8") as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    copy = re.sub(r'"\s+L"', "", read(root, "nbqcheck", "nbq_texts.h"))
    rc = read(root, "resources", "nbq.rc")
    problems = []

    caption = re.search(r"kNbqCaption\[\]" + WIDE, copy)
    rc_caption = re.search(r'^CAPTION "([^"]*)"', rc, re.M)
    if not caption or not rc_caption:
        problems.append("no caption in nbqcheck/nbq_texts.h or resources/nbq.rc")
    elif caption.group(1) != rc_caption.group(1):
        problems.append("caption %r, nbq.rc says %r: edit %s" % (caption.group(1),
                                                                 rc_caption.group(1), COPY))

    controls = {name: text for text, name in
                re.findall(r'^\s*CONTROL "([^"]*)", (IDC_[A-Z_]+),', rc, re.M)}
    rows = ROW.findall(copy)
    if not rows:
        problems.append("nbqcheck/nbq_texts.h: no row of kNbqControlTexts found")
    for name, text in rows:
        if name not in controls:
            problems.append("%s is no control of nbq.rc" % name)
        elif controls[name] != text:
            problems.append("%s: %r, nbq.rc says %r: edit %s" % (name, text, controls[name], COPY))
    labelled = sorted(i for i, t in controls.items() if t)
    missing = sorted(set(labelled) - {name for name, _ in rows})
    if missing:
        problems.append("controls with a text that nbq-check does not check: %s (add them to "
                        "kNbqControlTexts in %s)" % (", ".join(missing), COPY))

    # The font nbq-check measures the texts in is the template's.
    header = read(root, "winshared", "nbq_dialog.h")
    face = re.search(r"kTemplateFace\[\]" + WIDE, header)
    points = re.search(r"kTemplatePoints = (\d+);", header)
    font = re.search(r'^FONT (\d+), "([^"]+)"', rc, re.M)
    if not (face and points and font) or (face.group(1), points.group(1)) != (font.group(2),
                                                                              font.group(1)):
        problems.append("winshared/nbq_dialog.h's template font differs from nbq.rc's FONT line")

    for constant, macro in RUNTIME.items():
        if not re.search(r"%s\[\] = NBQ_WIDE\(%s\);" % (constant, macro), copy):
            problems.append("%s is not NBQ_WIDE(%s) of app/texts.h: edit %s" % (constant, macro,
                                                                              COPY))
    if problems:
        sys.exit("nbq-check's texts differ from the program's:\n  " + "\n  ".join(problems))
    print("nbq-check's %d copied texts match resources/nbq.rc; its %d status texts are "
          "app/texts.h's" % (len(rows) + 1, len(RUNTIME)))


if __name__ == "__main__":
    main()
