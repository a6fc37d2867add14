#!/usr/bin/env python3
"""Writes a frontend folder of the shape the application ships: "/index.html" and, below
"assets/", 181 scripts, 2 style sheets and one SVG image (185 files), each named by its stem, a
hyphen, a short content hash and its extension. One script is by far the largest: about 7.9 MB
of text that does not compress well, about 5.9 MB compressed. The content is the same on every
run (a fixed seed), so the build embeds it once.

Usage: make_test_frontend.py OUTPUT_DIR
"""
import base64
import hashlib
import os
import random
import sys

def write(folder, stem, ext, data):
    digest = hashlib.sha256(data).hexdigest()[:8]
    name = f"{stem}-{digest}.{ext}"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    return name


def main():
    out = sys.argv[1]
    assets = os.path.join(out, "assets")
    os.makedirs(assets, exist_ok=True)
    for old in os.listdir(assets):
        os.remove(os.path.join(assets, old))
    rng = random.Random(185)
    names = []
    big = base64.b64encode(rng.randbytes(5_925_000)).decode()
    names.append(write(assets, "index", "js", f'const blob = "{big}";\nexport default blob;\n'.encode()))
    for i in range(180):
        body = "".join(f"export function f{i}_{k}(x) {{ return x * {k} + {i}; }}\n" for k in range(rng.randint(5, 400)))
        names.append(write(assets, f"chunk{i}", "js", body.encode()))
    for i in range(2):
        css = "".join(f".c{i}-{k} {{ margin: {k}px; color: #{k % 256:02x}{i:02x}aa; }}\n" for k in range(300))
        names.append(write(assets, f"style{i}", "css", css.encode()))
    svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>\n'
    names.append(write(assets, "logo", "svg", svg.encode()))
    scripts = "".join(f'<script type="module" src="/assets/{n}"></script>\n' for n in names if n.endswith(".js"))
    html = f"<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Scrivlane</title></head>\n<body>\n{scripts}</body></html>\n"
    with open(os.path.join(out, "index.html"), "wb") as f:
        f.write(html.encode())


if __name__ == "__main__":
    main()
