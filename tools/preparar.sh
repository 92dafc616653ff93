#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --testes, also what the
# test suite needs. Safe to run again: it installs only what is missing.
set -euo pipefail

pacotes=(cmake g++ make)
if [[ "${1:-}" == "--testes" ]]; then
  pacotes+=(libgtest-dev python3 pkg-config unicode-data libutf8proc-dev acl attr)
  # End-to-end: file capabilities (setcap) and FAT and exFAT images; strace and
  # chattr come with the fault tests' packages below.
  pacotes+=(libcap2-bin dosfstools exfatprogs)
  # The Debian package and its manual pages: cpack's shlibdeps, lintian, renderers.
  pacotes+=(dpkg-dev file lintian mandoc groff-base man-db)
  # Fuzzing (clang's libFuzzer runtime), static analysis and the format check.
  pacotes+=(clang libclang-rt-14-dev clang-tidy cppcheck clang-format)
  # The Windows build and its tests: the cross compiler, GoogleTest's sources, Wine.
  pacotes+=(g++-mingw-w64-x86-64-posix googletest wine)
  # The fault tests: system call failures injected by strace, small btrfs and
  # ext3 images filled up, and a file system in user space.
  pacotes+=(strace btrfs-progs e2fsprogs bindfs)
  # Inode flags and XFS's project and extent size hints, on images of their own.
  pacotes+=(xfsprogs)
  # The Windows installer: wixl builds the MSI, msibuild adds what wixl can't write.
  pacotes+=(wixl msitools)
fi

bash "$(dirname "$0")/instalar_pacotes.sh" "${pacotes[@]}"
