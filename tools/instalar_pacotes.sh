#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not
# installed yet, with apt-get (through sudo when not root); with all of them
# there it does nothing, not even update the package lists.
#
#   bash tools/instalar_pacotes.sh hyperfine sd
set -euo pipefail

faltando=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || faltando+=("$p")
done
[[ ${#faltando[@]} -eq 0 ]] && exit 0

como_root=()
[[ $(id -u) -eq 0 ]] || como_root=(sudo)
# Through env, since sudo would drop the variable; no question may wait for an answer.
como_root+=(env DEBIAN_FRONTEND=noninteractive)
"${como_root[@]}" apt-get update -q
"${como_root[@]}" apt-get install -y -q --no-install-recommends "${faltando[@]}"
