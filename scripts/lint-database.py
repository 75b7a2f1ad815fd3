#!/usr/bin/env python3
"""Writes the compilation database that scripts/lint.sh hands clang-tidy.

Usage: lint-database.py DATABASE PATTERN OUTPUT

Keeps the entries of DATABASE whose file matches the regular expression
PATTERN, one for each file: clang-tidy runs every entry it finds for a file,
so a source that several targets compile would be parsed and checked once per
target, for the same findings. Prints the count of entries read that matched
and the count kept, as "ENTRIES FILES".
"""

import json
import os
import re
import sys


def main() -> None:
    database, pattern, output = sys.argv[1:]
    ours = re.compile(pattern)
    with open(database, encoding="utf-8") as stream:
        entries = json.load(stream)
    matched = 0
    kept = {}
    for entry in entries:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if not ours.match(path):
            continue
        matched += 1
        kept.setdefault(path, entry)
    with open(output, "w", encoding="utf-8") as stream:
        json.dump(list(kept.values()), stream, indent=1)
    print(matched, len(kept))


if __name__ == "__main__":
    main()
