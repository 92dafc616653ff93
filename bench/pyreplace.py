#!/usr/bin/env python3
"""The peer a Python user writes: read the whole file, replace, write it back in place.
An empty current word puts the new word before every UTF-8 character and at the end."""

import os
import sys

path, cur, new = sys.argv[1], os.fsencode(sys.argv[2]), os.fsencode(sys.argv[3])
with open(path, "rb") as f:
    data = f.read()
if cur:
    data = data.replace(cur, new)
else:
    text, word = data.decode("utf-8", "surrogateescape"), new.decode("utf-8", "surrogateescape")
    data = (word + word.join(text) + word).encode("utf-8", "surrogateescape")
with open(path, "wb") as f:
    f.write(data)
