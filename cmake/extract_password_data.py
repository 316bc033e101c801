#!/usr/bin/env python3
"""Turns the frequency lists and keyboard adjacency graphs of the zxcvbn npm
package into plain text files that the build embeds.

The package's JavaScript files are read as text, never run. Output, one file
per list or graph in --out:
  <list>.txt     one word per line, most frequent first (rank = line number)
  <graph>.graph  one key per line: the key, then one tab-separated field per
                 neighbour direction, empty where the key has no neighbour
A layout that differs from the one expected stops the build.
"""
import argparse
import json
import os
import re
import sys

LISTS = ["passwords", "english_wikipedia", "female_names", "surnames", "us_tv_and_film", "male_names"]
GRAPHS = ["qwerty", "dvorak", "keypad", "mac_keypad"]


def fail(message):
    sys.exit("extract_password_data: " + message)


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        fail(f"cannot read {path}: {e}")


def frequency_lists(text):
    found = dict(re.findall(r'^\s*([a-z_]+): "([^"]*)"\.split\(","\)', text, re.M))
    if sorted(found) != sorted(LISTS):
        fail(f"frequency lists {sorted(found)}, expected {sorted(LISTS)}")
    lists = {}
    for name in LISTS:
        words = found[name].split(",")
        for w in words:
            if not w or any(c.isspace() for c in w) or not w.isascii():
                fail(f"unexpected word {w!r} in list {name}")
        lists[name] = words
    return lists


def adjacency_graphs(text):
    # Each graph is "  name: {" ... "  }" holding lines that are JSON members.
    blocks = re.findall(r'^  ([a-z_]+): \{\n(.*?)\n  \}', text, re.M | re.S)
    graphs = {}
    for name, body in blocks:
        try:
            graph = json.loads("{" + body + "}")
        except json.JSONDecodeError as e:
            fail(f"graph {name}: {e}")
        if not graph:
            fail(f"graph {name} is empty")
        width = None
        for key, neighbours in graph.items():
            if len(key) != 1 or not isinstance(neighbours, list):
                fail(f"graph {name}: bad entry {key!r}")
            width = width or len(neighbours)
            if len(neighbours) != width:
                fail(f"graph {name}: key {key!r} has {len(neighbours)} directions, not {width}")
            for n in neighbours:
                if n is not None and (not isinstance(n, str) or not n or "\t" in n or "\n" in n):
                    fail(f"graph {name}: bad neighbour {n!r} of {key!r}")
        graphs[name] = graph
    if sorted(graphs) != sorted(GRAPHS):
        fail(f"adjacency graphs {sorted(graphs)}, expected {sorted(GRAPHS)}")
    return graphs


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--package", required=True, help="the zxcvbn package folder")
    parser.add_argument("--version", required=True, help="the pinned package version")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    meta = json.loads(read(os.path.join(args.package, "package.json")))
    if meta.get("name") != "zxcvbn" or meta.get("version") != args.version:
        fail(f"{args.package} holds {meta.get('name')}@{meta.get('version')}, not zxcvbn@{args.version}: run scripts/setup.sh")
    lists = frequency_lists(read(os.path.join(args.package, "lib", "frequency_lists.js")))
    graphs = adjacency_graphs(read(os.path.join(args.package, "lib", "adjacency_graphs.js")))

    os.makedirs(args.out, exist_ok=True)
    for name, words in lists.items():
        write(os.path.join(args.out, name + ".txt"), "\n".join(words) + "\n")
    for name, graph in graphs.items():
        lines = [key + "\t" + "\t".join(n or "" for n in neighbours) for key, neighbours in graph.items()]
        write(os.path.join(args.out, name + ".graph"), "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
