#!/usr/bin/env bash
# Installs the MSI under Wine, quietly, as an administrator would; checks
# that the exe is in Program Files\mudapalavra and that a new cmd finds it
# on the PATH and rewrites a file with it; then removes the package and
# checks that the exe and the PATH entry are gone:
#
#     tools/testar_msi.sh PACOTE.msi PROGRAMA.exe
#
# PROGRAMA.exe is the exe the package should hold. It runs in WINEPREFIX
# (tools/testar_windows.sh passes its temporary one), or in a temporary
# prefix of its own, never in the prefix the other tests keep.
set -Eeuo pipefail
# A step that fails says which, even one whose output is not shown.
trap 's=$?; echo "${0##*/}: line $LINENO: $BASH_COMMAND (status $s)" >&2' ERR
[[ $# -eq 2 ]] || { echo "usage: $0 PACOTE.msi PROGRAMA.exe" >&2; exit 2; }
msi=$(realpath "$1") programa=$(realpath "$2")
wine_run=$(realpath "$(dirname "$0")/wine_run.sh")

temporaria=$(mktemp -d)
encerrar() { rm -rf "$temporaria"; }
if [[ -z "${WINEPREFIX:-}" ]]; then
  export WINEPREFIX="$temporaria/wine"
  encerrar() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    rm -rf "$temporaria"
  }
fi
trap encerrar EXIT

falhar() { echo "testar_msi: $*" >&2; exit 1; }

# A Wine tool that only reads, tried again when it fails: after a long run
# the server may be busy a moment. Says so, so that a flaky prefix shows.
ler_do_wine() {
  local saida vez
  for vez in 1 2 3; do
    if saida=$("$wine_run" "$@" </dev/null); then
      printf '%s' "$saida" | tr -d '\r'
      return 0
    fi
    echo "testar_msi: $* failed (try $vez)" >&2
    sleep 2
  done
  return 1
}

# The system PATH as the registry holds it: what a new process starts with.
path_do_sistema() {
  ler_do_wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v Path |
    sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
# The PATH's folders, one a line, empty ones left out.
pastas() { tr ';' '\n' <<<"$1" | sed '/^$/d'; }

pasta_windows='C:\Program Files\mudapalavra\'
instalado="$WINEPREFIX/drive_c/Program Files/mudapalavra/mudapalavra.exe"
# msiexec would take a path starting with / for an option.
pacote=$(ler_do_wine winepath -w "$msi")
antes=$(path_do_sistema)
[[ -n "$antes" ]] || falhar "no system PATH in the registry before installing"

"$wine_run" msiexec /i "$pacote" /qn </dev/null || falhar "msiexec /i $pacote /qn exited $?"
cmp "$programa" "$instalado" || falhar "installed exe differs from $programa"
depois=$(path_do_sistema)
[[ "$depois" == "$antes;$pasta_windows" ]] ||
  falhar "system PATH after installing is \"$depois\", not \"$antes;$pasta_windows\""
echo "MSI instalado: $instalado, PATH do sistema termina em $pasta_windows"

# A new cmd, in a folder with no exe, started after the install: it reads
# the system PATH from the registry.
pasta="$temporaria/uso"
mkdir -p "$pasta"
printf 'uma pera, outra pera\r\n' >"$pasta/pera.txt"
status=0
(cd "$pasta" && "$wine_run" cmd /c mudapalavra pera.txt pera uva </dev/null >"$temporaria/saida" 2>&1) || status=$?
if [[ $status -ne 0 || "$(od -An -c "$pasta/pera.txt")" != "$(printf 'uma uva, outra uva\r\n' | od -An -c)" ||
      "$(ls -A "$pasta")" != pera.txt ]] || ! grep -qxF 'Palavra nova.: uva' "$temporaria/saida"; then
  echo "cmd /c mudapalavra pera.txt pera uva, in $pasta: status $status" >&2
  echo "folder: $(ls -A "$pasta" | tr '\n' ' ')" >&2
  echo "pera.txt:$(od -An -c "$pasta/pera.txt")" >&2
  echo "output: $(cat "$temporaria/saida")" >&2
  falhar "the installed mudapalavra, found on the PATH, did not rewrite pera.txt"
fi
echo "cmd novo acha mudapalavra no PATH e reescreve pera.txt"

"$wine_run" msiexec /x "$pacote" /qn </dev/null || falhar "msiexec /x $pacote /qn exited $?"
[[ ! -e "$instalado" && ! -e "$(dirname "$instalado")" ]] || falhar "$(dirname "$instalado") is still there after removal"
removido=$(path_do_sistema)
[[ "$(pastas "$removido")" == "$(pastas "$antes")" ]] ||
  falhar "system PATH after removal is \"$removido\", not \"$antes\""
if [[ "$removido" != "$antes" ]]; then
  # Wine 8's msi takes the folder out but keeps the separator before it.
  echo "NOTE: PATH after removal is \"$removido\", the same folders as \"$antes\" but not the same text"
fi
echo "MSI removido: sem o exe, PATH do sistema sem $pasta_windows"
