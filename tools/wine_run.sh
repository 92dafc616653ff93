#!/usr/bin/env bash
# Runs a Windows program under Wine as the tests need it: arguments and file
# names pass intact only under a UTF-8 locale, and Wine's own lines stay off
# the program's streams. WINEPREFIX defaults to a prefix of our own, made on
# first use; tools/testar_windows.sh sets a temporary one.
#
#   tools/wine_run.sh PROGRAM [ARGUMENTS...]
#   tools/wine_run.sh --preparar   make the prefix, and start a server that
#                                  stays until --encerrar
#   tools/wine_run.sh --encerrar   end the prefix's server and wait until no
#                                  Wine process of it is left
set -euo pipefail
export LC_ALL=C.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/mudapalavra/wine}"

# The server keeps the registry in memory, so system.reg may not be on disk
# yet in a prefix just made; the marker says the prefix is ready.
preparar_prefixo() {
  local pronto="$WINEPREFIX/.mudapalavra-pronto"
  [[ -f "$pronto" ]] && return
  mkdir -p "$WINEPREFIX"
  # Making a prefix prints lines of Wine's own; they must not reach a test.
  # The lock's descriptor is closed for Wine, whose server and helpers
  # outlive the call and would otherwise hold the lock for good.
  (
    flock 9
    if [[ ! -f "$pronto" ]]; then
      wineboot -i 9>&- </dev/null >/dev/null 2>&1
      touch "$pronto"
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "${1:-}" in
  --preparar)
    # One server for a whole run, with its streams away from ours: a server
    # or helper holding a test's pipe would keep each run waiting for
    # seconds. Started first, so the prefix's helpers belong to it.
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    preparar_prefixo
    exit 0
    ;;
  --encerrar)
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    exit 0
    ;;
esac

preparar_prefixo
# Wine's server and its helper processes would inherit the caller's pipes
# and hold them open for seconds after the program ends. When no server
# runs yet (--preparar starts one for a whole run), start one for the next
# half minute, and the helpers, with no pipes of ours.
if wineserver -p30 </dev/null >/dev/null 2>&1; then
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi
exec wine "$@"
