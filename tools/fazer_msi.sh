#!/usr/bin/env bash
# Builds the Windows installer from packaging/windows/mudapalavra.wxs:
#
#     tools/fazer_msi.sh PROGRAMA.exe VERSAO FABRICANTE SAIDA.msi
#
# It installs the exe into Program Files\mudapalavra and puts that folder at
# the end of the system PATH, taking it out again on removal. wixl writes the
# package; the PATH entry, which wixl refuses to write (no <Environment>), is
# added afterwards with msibuild: an Environment table row and the two actions
# that apply it. The package appears at SAIDA only once it is whole.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 PROGRAMA.exe VERSAO FABRICANTE SAIDA.msi" >&2; exit 2; }
programa=$(realpath "$1") versao=$2 fabricante=$3 saida=$(realpath -m "$4")
fonte=$(realpath "$(dirname "$0")/../packaging/windows/mudapalavra.wxs")

temporaria=$(mktemp -d "$(dirname "$saida")/.fazer_msi.XXXXXX")
trap 'rm -rf "$temporaria"' EXIT
msi="$temporaria/mudapalavra.msi"

# wixl finds a File's Source only relative to the current folder.
(cd "$(dirname "$programa")" &&
  wixl -a x64 -D Versao="$versao" -D Fabricante="$fabricante" -D Programa="$(basename "$programa")" \
    -o "$msi" "$fonte")

# Name "=-*Path": set on install, removed on removal, in the system's
# environment; the value "[~];..." appends to what PATH already holds.
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n%s\n' \
  $'PATH\t=-*Path\t[~];[INSTALLDIR]\tPrograma' >"$temporaria/Environment.idt"
msibuild "$msi" -i "$temporaria/Environment.idt"

# wixl 0.101 puts neither action in the sequence; they go after InstallValidate,
# as the installer requires, at the places the usual sequence gives them.
for acao in RemoveEnvironmentStrings:3300 WriteEnvironmentStrings:5200; do
  if ! msiinfo export "$msi" InstallExecuteSequence | grep -q "^${acao%:*}"$'\t'; then
    msibuild "$msi" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('${acao%:*}', ${acao#*:})"
  fi
done

mv "$msi" "$saida"
