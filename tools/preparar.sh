#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --testes, also what the
# test suite needs. Safe to run again: it installs only what is missing.
set -euo pipefail

pacotes=(cmake g++ make)
if [[ "${1:-}" == "--testes" ]]; then
  pacotes+=(libgtest-dev python3 pkg-config unicode-data libutf8proc-dev acl attr)
  # The Debian package and its manual pages: cpack's shlibdeps, lintian, renderers.
  pacotes+=(dpkg-dev file lintian mandoc groff-base man-db)
  # Fuzzing (clang's libFuzzer runtime), static analysis and the format check.
  pacotes+=(clang libclang-rt-14-dev clang-tidy cppcheck clang-format)
  # The Windows build and its tests: the cross compiler, GoogleTest's sources, Wine.
  pacotes+=(g++-mingw-w64-x86-64-posix googletest wine)
fi

bash "$(dirname "$0")/instalar_pacotes.sh" "${pacotes[@]}"
