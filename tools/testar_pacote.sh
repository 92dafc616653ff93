#!/usr/bin/env bash
# Builds the Debian package, holds it to lintian, installs it, runs the
# end-to-end transcript cases on the installed command, renders its manual
# pages, and removes the package again, leaving the machine as it was.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
cd "$(dirname "$0")/.."
como_root=()
[[ $(id -u) -eq 0 ]] || como_root=(sudo)

falhar() {
  echo "testar_pacote: $*" >&2
  exit 1
}

cmake --workflow --preset pacote --fresh
versao=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/pacote/CMakeCache.txt)
deb=build/pacote/mudapalavra_${versao}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || falhar "cpack made no $deb"

echo "+ lintian $deb"
lintian --fail-on error,warning --display-info "$deb"

if dpkg-query -W -f='${Status}' mudapalavra 2>/dev/null | grep -q 'install ok installed'; then
  # Installing over it and removing it after would not leave the machine as it was.
  echo "testar_pacote: skipped installing: mudapalavra is already installed here" >&2
  exit 0
fi
pasta=$(mktemp -d)
remover() {
  "${como_root[@]}" dpkg -r mudapalavra >/dev/null || true
  rm -rf "$pasta"
}
trap remover EXIT
echo "+ dpkg -i $deb"
"${como_root[@]}" dpkg -i "$deb"

# The C++ runtime is linked in; only the C library (libc and its loader,
# which libgcc's unwinder asks for) is shared.
necessarias=$(readelf -d /usr/bin/mudapalavra | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "+ readelf -d /usr/bin/mudapalavra: needs $necessarias"
for biblioteca in $necessarias; do
  [[ $biblioteca == libc.so.6 || $biblioteca == ld-linux-*.so.* ]] ||
    falhar "/usr/bin/mudapalavra needs $biblioteca; only the C library should be shared"
done

# The end-to-end transcript cases on the installed command, with the credits
# the package was built with.
[[ $(command -v mudapalavra) == /usr/bin/mudapalavra ]] || falhar "mudapalavra is not /usr/bin/mudapalavra"
credito() { sed -n "s/^MUDAPALAVRA_$1:STRING=//p" build/pacote/CMakeCache.txt; }
creditos="$(credito AUTOR) - $(credito FABRICANTE) - $(credito SITE)"
echo "+ python3 tests/e2e/run_e2e.py --binary /usr/bin/mudapalavra --credits '$creditos' -k Transcript"
python3 tests/e2e/run_e2e.py --binary /usr/bin/mudapalavra --credits "$creditos" -k Transcript ||
  falhar "the installed command failed the transcript cases"

# The manual pages as installed; a system set to leave manual pages out
# (dpkg's path-exclude) gets the package's own copies checked instead.
paginas=(/usr/share/man/man1/mudapalavra.1.gz /usr/share/man/pt_BR/man1/mudapalavra.1.gz)
if [[ ! -f ${paginas[0]} ]]; then
  echo "testar_pacote: dpkg left the manual pages out here; checking the package's copies" >&2
  dpkg-deb -x "$deb" "$pasta/deb"
  paginas=("$pasta/deb${paginas[0]}" "$pasta/deb${paginas[1]}")
else
  for idioma in en pt_BR; do
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -L "$idioma" -E UTF-8 -Tutf8 mudapalavra 2>&1 >/dev/null) &&
      [[ -z $out ]] || falhar "man -L $idioma mudapalavra said: $out"
  done
fi
mkdir "$pasta/man"
zcat "${paginas[0]}" >"$pasta/man/mudapalavra.1"
zcat "${paginas[1]}" >"$pasta/man/mudapalavra.pt_BR.1"
sh man/lint.sh "$pasta/man/mudapalavra.1" "$pasta/man/mudapalavra.pt_BR.1"
echo "the manual pages render without a warning"
