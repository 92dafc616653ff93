#!/bin/sh
# Checks built manual pages the way their readers meet them: mandoc's lint,
# groff with every warning, and man-db's own rendering. Any message is a
# failure. Exits 77 (skipped) when neither mandoc nor groff is installed.
set -u
status=0
checked=0

# Runs a check whose every message, on either stream, is a fault.
quiet() {
  what=$1
  shift
  if ! out=$("$@" 2>&1) || [ -n "$out" ]; then
    printf '%s: %s said:\n%s\n' "$page" "$what" "$out" >&2
    status=1
  fi
}

for page in "$@"; do
  quiet "a check for bytes outside ASCII (roff escapes are needed)" \
    sh -c '! LC_ALL=C grep -n "[^[:print:][:space:]]" "$1"' sh "$page"
  if command -v mandoc >/dev/null; then
    quiet "mandoc -T lint" mandoc -T lint -W all "$page"
    checked=1
  fi
  if command -v groff >/dev/null; then
    quiet "groff -ww" sh -c 'groff -ww -man -Tutf8 "$1" >/dev/null' sh "$page"
    checked=1
    if command -v man >/dev/null; then
      quiet "man --warnings" sh -c \
        'LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" >/dev/null' sh "$page"
    fi
  fi
done

if [ "$checked" -eq 0 ]; then
  echo "skipped: neither mandoc nor groff is installed" >&2
  exit 77
fi
exit "$status"
