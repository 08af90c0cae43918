#!/usr/bin/env python3
"""Derives the expected outputs of the pipeline fixtures from the program's rules.

For every fixture folder under tests/e2e/fixtures/ that holds an answers.txt, plays the run
with virelda_model and writes expected/<output file> for every file the run writes and
expected/console.txt for the console text, in which <<<ANY>>> stands for text whose wording
is the program's own choice (banner lettering, citations, credits).

    python3 tests/e2e/derive/derive.py

The outputs are committed, so the test itself needs no Python.
"""
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import virelda_model  # noqa: E402

FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures"))


def main():
    for case in sorted(os.listdir(FIXTURES)):
        d = os.path.join(FIXTURES, case)
        answers_path = os.path.join(d, "answers.txt")
        if not os.path.isfile(answers_path):
            continue
        with open(answers_path) as f:
            answers = f.read()
        inputs = os.path.join(d, "input")
        console, files = virelda_model.run(inputs, answers)
        out = os.path.join(d, "expected")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        for name, text in list(files.items()) + [("console.txt", console)]:
            with open(os.path.join(out, name), "wb") as f:
                f.write(text.encode("latin-1"))
        print("%s: %s" % (case, ", ".join(sorted(files))))


if __name__ == "__main__":
    main()
