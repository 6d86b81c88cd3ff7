"""Fails when a relative link of the project's Markdown pages leads nowhere:
a file or folder that is not there, or an #anchor that no heading of the
target page gives (anchors as GitHub makes them from the heading's text).
The README, docs/ and the READMEs beside the tests send each reader to the
page and section written for them, so a section renamed or moved must take
its links along.

usage: python3 links_check.py SOURCE_ROOT
"""

import os
import re
import sys

SKIPPED_FOLDERS = {".git", "build", "dist"}
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"`[^`\n]*`")
INLINE_LINK = re.compile(r"!?\[[^\]\n]*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, line


def slug(heading):
    """GitHub's anchor for a heading: its rendered text in lower case, every
    character but letters, digits, blanks, hyphens and underscores dropped,
    blanks made hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text).replace("*", "").strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor a page's headings give, repeated headings numbered as
    GitHub numbers them (-1, -2, ...)."""
    found, seen = set(), {}
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else "%s-%d" % (base, count))
    return found


def links(text):
    for number, line in prose_lines(text):
        reference = REFERENCE_LINK.match(line)
        if reference:
            yield number, reference.group(1)
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1)


def pages(root):
    for base, folders, files in os.walk(root):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(base, name)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def problems_of(root, page, cache):
    text = read(page)
    where = os.path.relpath(page, root)
    problems, count = [], 0
    for number, target in links(text):
        if not target or SCHEME.match(target):
            continue
        count += 1
        path, _, anchor = target.partition("#")
        goal = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(goal):
            problems.append("%s:%d: %s: no such file or folder" % (where, number, target))
            continue
        if anchor and goal.endswith(".md"):
            if goal not in cache:
                cache[goal] = anchors(read(goal))
            if anchor not in cache[goal]:
                problems.append("%s:%d: %s: %s has no heading with the anchor #%s"
                                % (where, number, target, os.path.relpath(goal, root), anchor))
    return problems, count


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    problems, cache, followed, checked = [], {}, 0, 0
    for page in pages(root):
        found, count = problems_of(root, page, cache)
        problems += found
        followed += count
        checked += 1
    if not followed:
        problems.append("no relative link found in any Markdown page under %s" % root)
    if problems:
        sys.exit("links that lead nowhere:\n  " + "\n  ".join(problems))
    print("%d relative links of %d Markdown pages lead to a file and heading" % (followed, checked))


if __name__ == "__main__":
    main()
