#!/usr/bin/env bash
# Neovim's built-in client, headless, opening a faulty Cyrillic deck through
# wmlconv --lsp: the diagnostics it shows are wmlconv --check's, at the same lines
# and byte columns (the server speaks UTF-16, Neovim places them in bytes), and
# again after a change typed into the buffer.
# Usage: neovim_test.sh NVIM WMLCONV
set -euo pipefail
nvim=$1 wmlconv=$2
here=$(cd "$(dirname "$0")" && pwd)
site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
cat >"$site/index.wml" <<'DECK'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">
<wml>
<card id="start" title="Погода">
<p>Сегодня тепло, <a href="#завтра">завтра</a> — <мигать>ура</мигать></p>
<p align="по центру">Ветер 😀 слабый, <a href="other.wml#нет">там</a></p>
</card>
</wml>
DECK

# What the checker says, in the same form.
expected() {
  "$wmlconv" --check --format=json -fdiagnostics-column-unit=byte "$1" | python3 -c '
import json, sys
rows = [json.loads(l) for l in sys.stdin]
print("\n".join(sorted("%d:%d: %s: %s" % (r["line"], r["column"], r["id"], r["message"]) for r in rows if "id" in r)))
' || true
}

HOME=$site XDG_CONFIG_HOME=$site XDG_DATA_HOME=$site XDG_STATE_HOME=$site \
  WMLCONV=$wmlconv SITE=$site OUT=$site/shown \
  timeout 60 "$nvim" --headless -u NONE -i NONE -n -c "luafile $here/neovim_client.lua" </dev/null >/dev/null 2>&1 || true

[ -f "$site/shown" ] || { echo "FAIL: Neovim wrote no diagnostics"; exit 1; }
status=0
if ! diff <(expected "$site/index.wml") "$site/shown"; then
  echo "FAIL: Neovim shows other diagnostics than wmlconv --check (< checker, > Neovim)"
  status=1
fi
sed -i 's/мигать/b/g' "$site/index.wml"
if [ ! -f "$site/shown.after" ] || ! diff <(expected "$site/index.wml") "$site/shown.after"; then
  echo "FAIL: after the change, Neovim shows other diagnostics than wmlconv --check"
  status=1
fi
[ $status -eq 0 ] && echo "Neovim shows the checker's $(wc -l <"$site/shown") diagnostics at their places, and again after a change"
exit $status
