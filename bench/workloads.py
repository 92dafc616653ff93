#!/usr/bin/env python3
"""Inputs, words and reference outputs for the benchmark.

  workloads.py words NAME              print the current word, a line feed, the new word
  workloads.py make NAME BYTES PATH    write the input (deterministic for NAME and BYTES)
  workloads.py reference NAME IN OUT   write the expected result of running on IN
  workloads.py check NAME BYTES PATH   regenerate the input as a stream and compare PATH
                                       with its expected result, without a second file
  workloads.py make-small NAME COUNT BYTES DIR
                                       write COUNT files of BYTES bytes each into DIR
  workloads.py reference-small NAME IN OUT
                                       write the expected result of every file in IN to OUT

Every input is written and checked as a stream, so none of this needs the file in memory
except `reference`, which mirrors the peer that reads the whole file.
"""

import os
import random
import sys

MIB = 1024 * 1024

# Accented words keep the text honest UTF-8; none of them holds a current word below.
VOCABULARY = """
a o e de que do da em um para com não uma os no se na por mais as dos como mas foi ao ele
das tem à seu sua ou ser quando muito há nos já está eu também só pelo pela até isso ela
entre era depois sem mesmo aos ter seus quem nas me esse eles estão você tinha foram essa
num nem suas meu às minha têm numa pelos elas havia seja qual será nós tenho lhe deles essas
esses pelas este fosse dele tu te vocês vos lhes meus minhas teu tua teus tuas nosso nossa
arquivo palavra texto linha registro servidor cliente pedido resposta tempo dia semana mês
ano relatório análise configuração versão atualização erro aviso informação sistema rede
usuário senha conexão porta endereço caminho pasta diretório cópia disco memória processo
função módulo biblioteca código programa aplicação serviço banco dados tabela coluna índice
consulta transação operação execução saída entrada leitura escrita início fim coração
ação razão opinião questão situação condição posição direção atenção educação população
São Paulo Brasília Lisboa Porto Coimbra Manaus Recife Belém Fortaleza Curitiba Goiânia
árvore pássaro café açúcar pão maçã limão manhã irmão órgão ônibus três vovô você avó
""".split()

# Current and new word of each workload; a None marks the empty current word.
WORDS = {
    "W1": ("maracujá", "jabuticaba"),
    "W2": ("caju", "castanha-de-caju"),  # the new word holds the current one
    "W3": ("maracujá", "jabuticaba"),
    "W4a": ("a" * 999 + "b", "X"),
    "W4b": ("b" + "a" * 999, "X"),
    # Periodic, period 100, and every prefix of up to 99 bytes is found everywhere in a text
    # of `a`: a scan for the first byte (or the first few) stops at every position and then
    # compares 99 bytes before the mismatch, and a shift table on the last byte moves one
    # byte at a time. `ab` x 500 would be cheaper for such a scan: it fails at the second byte.
    "W4c": (("a" * 99 + "b") * 5, "X"),
    "W5": ("e", "é"),
    "W6": ("", "|"),
    "W7": ("maracujá", "graviolas"),  # the same length in bytes
    "W8": ("maracujá", "jabuticaba"),  # the input holds none
    "W9": ("banana", "pitanga"),  # dense: a 6-byte word every ~64 bytes
    "S": ("maracujá", "jabuticaba"),  # many small files, a few needles in each
}

# Mean distance between needles; a text workload without one has none.
GAPS = {"W1": 100 * 1024, "W2": 100, "W3": 100 * 1024, "W7": 100 * 1024, "W9": 64, "S": 1024}

# Occurrences in each small file.
SMALL_NEEDLES = 3

TILE = 8 * MIB


def words(name):
    cur, new = WORDS[name]
    return cur.encode(), new.encode()


def text_lines(rng, count):
    lines = []
    for _ in range(count):
        kind = rng.random()
        body = " ".join(rng.choice(VOCABULARY) for _ in range(rng.randint(4, 16)))
        if kind < 0.3:
            stamp = "2023-%02d-%02d %02d:%02d:%02d" % (
                rng.randint(1, 12), rng.randint(1, 28), rng.randint(0, 23),
                rng.randint(0, 59), rng.randint(0, 59))
            level = rng.choice(("INFO", "AVISO", "ERRO", "DEBUG"))
            lines.append("%s %s [%d] %s" % (stamp, level, rng.randint(1, 99999), body))
        elif kind < 0.35:
            lines.append("")
        else:
            lines.append(body[0].upper() + body[1:] + rng.choice((".", ".", ",", ";", "?", "!")))
    return lines


def text_tile(name, limit):
    """One block of text lines with needles spread at about the workload's gap; the input is
    this block repeated. Its length is no round number, so needles fall at ever new offsets
    from block boundaries of any power of two."""
    rng = random.Random(name)
    cur, _ = WORDS[name]
    gap = GAPS.get(name)
    lines = text_lines(rng, 120000)
    assert not gap or all(cur not in line for line in lines)
    out = []
    size = 0
    next_needle = rng.randint(gap // 2, gap * 3 // 2) if gap else None
    for line in lines:
        length = len(line.encode()) + 1
        while next_needle is not None and size + length >= next_needle and line:
            parts = line.split(" ")
            parts.insert(rng.randint(0, len(parts)), cur)
            line = " ".join(parts)
            length = len(line.encode()) + 1
            next_needle += rng.randint(gap // 2, gap * 3 // 2)
        out.append(line)
        size += length
        if size >= min(limit, TILE):
            break
    tile = ("\n".join(out) + "\n").encode()
    if name == "W3":
        tile = tile.replace(b"\n", b" ")
    return tile


def chunks(name, total):
    """The input as a stream of blocks adding up to `total` bytes, or a few bytes fewer
    where the cut would split a UTF-8 sequence."""
    if name.startswith("W4"):
        cur, _ = words(name)
        # All `a`, with one needle at the very end so the result differs from the input.
        body = total - len(cur)
        block = b"a" * MIB
        while body > 0:
            n = min(body, MIB)
            yield block[:n]
            body -= n
        yield cur
        return
    tile = text_tile(name, total)
    left = total
    while left > len(tile):
        yield tile
        left -= len(tile)
    last = tile[:left].decode("utf-8", "ignore").encode()
    if name == "W6":
        # No line feed at the end: then sed's line-wise form inserts exactly where we do.
        last = last[:-1] + b"." if last.endswith(b"\n") else last
    yield last


def make(name, total, path):
    with open(path, "wb") as f:
        for block in chunks(name, total):
            f.write(block)


def make_small(name, count, size, folder):
    """COUNT files of SIZE bytes (or a few fewer, not to split a character), slices of the
    workload's text holding SMALL_NEEDLES occurrences each, so that each holds different
    lines and every run rewrites the same amount."""
    cur, _ = words(name)
    tile = text_tile(name, min(TILE, 16 * count * size))
    parts = []
    for start in range(0, max(1, len(tile) - size), 512):
        part = tile[start:start + size].decode("utf-8", "ignore").encode()
        if part.count(cur) == SMALL_NEEDLES:
            parts.append(part)
            if len(parts) == count:
                break
    assert parts, "no slice of the text holds %d occurrences" % SMALL_NEEDLES
    for k in range(count):
        with open(os.path.join(folder, "f%03d" % k), "wb") as f:
            f.write(parts[k % len(parts)])


def reference_small(name, src, dst):
    for entry in sorted(os.listdir(src)):
        reference(name, os.path.join(src, entry), os.path.join(dst, entry))


def insert_before_characters(data, new, final=True):
    """`new` before every UTF-8 character of `data` (an undecodable byte counts as one), and
    once more at the end when `final`."""
    text = data.decode("utf-8", "surrogateescape")
    out = [new.join(text[i:i + MIB]) for i in range(0, len(text), MIB)]
    result = "".join(new + part for part in out).encode("utf-8", "surrogateescape")
    return result + new.encode() if final else result


def reference(name, src, dst):
    cur, new = words(name)
    with open(src, "rb") as f:
        data = f.read()
    if cur:
        data = data.replace(cur, new)
    else:
        data = insert_before_characters(data, new.decode())
    with open(dst, "wb") as f:
        f.write(data)


def replaced_stream(blocks, cur, new):
    """Leftmost non-overlapping replacement over a stream of blocks. A match found wholly
    inside the buffer is final; after the last one only the tail that may begin a match
    straddling the next block is carried."""
    carry = b""
    for block in blocks:
        buf = carry + block
        out = []
        pos = 0
        while True:
            hit = buf.find(cur, pos)
            if hit < 0:
                break
            out.append(buf[pos:hit])
            out.append(new)
            pos = hit + len(cur)
        keep = max(pos, len(buf) - (len(cur) - 1))
        out.append(buf[pos:keep])
        carry = buf[keep:]
        yield b"".join(out)
    yield carry


def check(name, total, path):
    """True when the file at `path` is the expected result for the input `make` writes."""
    cur, new = words(name)
    assert cur, "the streaming check handles a non-empty current word"
    with open(path, "rb") as f:
        for expected in replaced_stream(chunks(name, total), cur, new):
            if f.read(len(expected)) != expected:
                return False
        return f.read(1) == b""


def main(argv):
    command, name = argv[1], argv[2]
    if command == "words":
        cur, new = WORDS[name]
        sys.stdout.write(cur + "\n" + new + "\n")
    elif command == "make":
        make(name, int(argv[3]), argv[4])
    elif command == "reference":
        reference(name, argv[3], argv[4])
    elif command == "make-small":
        make_small(name, int(argv[3]), int(argv[4]), argv[5])
    elif command == "reference-small":
        reference_small(name, argv[3], argv[4])
    elif command == "check":
        ok = check(name, int(argv[3]), argv[4])
        print("pass" if ok else "fail")
        return 0 if ok else 1
    else:
        print("unknown command: " + command, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
