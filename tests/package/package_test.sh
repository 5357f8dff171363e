#!/usr/bin/env bash
# The Debian package of a build, as a user's system receives it: cpack builds it
# from the build's programs into a scratch folder; it holds exactly the files it
# should, with their modes; its Depends name the package of every library the
# programs link, Qt's among them; the desktop entries, the metainfo and the manual
# pages pass their validators; the icons are PNGs of the size their folder names;
# the completions offer the programs' options in bash, zsh and fish; and wmlconv, unpacked into a scratch
# root, converts a page there, which the unpacked wmlview shows.
# Usage: package_test.sh CPACK BUILD VERSION DATA PROGRAM...
set -euo pipefail

cpack=$1
build=$2
version=$3
data=$4
shift 4
programs=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
has() {
  local want=$1 p
  shift
  for p in "$@"; do [ "$p" = "$want" ] && return 0; done
  return 1
}

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate appstreamcli file man mandoc lintian objdump zsh fish; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
completion_lib=/usr/share/bash-completion/bash_completion
[ -r "$completion_lib" ] || fail "bash-completion is missing (scripts/install-deps installs it)"

# The package, from the programs as built.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb=$work/out/wmledit_${version}_${arch}.deb
[ -f "$deb" ] || { ls -R "$work/out" >&2; fail "no package named $(basename "$deb")"; }

# Contents: exactly these files, owned by root, the programs alone executable,
# every file writable by its owner alone; every folder open to all.
gui=false
has wmledit "${programs[@]}" && gui=true
expected=()
for p in "${programs[@]}"; do
  expected+=("-rwxr-xr-x ./usr/bin/$p" "-rw-r--r-- ./usr/share/man/man1/$p.1.gz")
done
for p in "${programs[@]}"; do
  expected+=("-rw-r--r-- ./usr/share/bash-completion/completions/$p"
    "-rw-r--r-- ./usr/share/zsh/vendor-completions/_$p"
    "-rw-r--r-- ./usr/share/fish/vendor_completions.d/$p.fish")
done
expected+=("-rwxr-xr-x ./usr/libexec/wmledit/wml-gateway-compile")  # the gateway's compiler, run apart
expected+=("-rw-r--r-- ./usr/share/doc/wmledit/copyright" "-rw-r--r-- ./usr/share/doc/wmledit/changelog.gz")
expected+=("-rw-r--r-- ./usr/share/locale/ru/LC_MESSAGES/wmledit.mo")
if $gui; then
  expected+=("-rw-r--r-- ./usr/share/applications/org.example.wmledit.wmledit.desktop"
    "-rw-r--r-- ./usr/share/metainfo/org.example.wmledit.wmledit.metainfo.xml"
    "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/wmledit.svg")
  for size in 16 22 24 32 48 64 128 256; do
    expected+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/wmledit.png")
  done
fi
has wmlview "${programs[@]}" && expected+=("-rw-r--r-- ./usr/share/applications/org.example.wmledit.wmlview.desktop")
dpkg-deb -c "$deb" >"$work/contents"
awk '$1 !~ /^d/ { print $1, $6 }' "$work/contents" | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
diff -u "$work/expected" "$work/files" >&2 || fail "the package's files differ from the expected ones (- expected, + packaged)"
awk '$2 != "root/root" { print }' "$work/contents" | grep . >&2 && fail "files not owned by root/root"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print }' "$work/contents" | grep . >&2 && fail "folders not drwxr-xr-x"

# The changelog's top entry is this release; the copyright file is machine-readable
# and carries the notices of what the programs link; lintian finds nothing.
changelog=$work/changelog
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/wmledit/changelog.gz | gzip -dc >"$changelog"
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] ||
  fail "the changelog's top entry is not $version"
release_date=$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%Y-%m-%d)
copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/wmledit/copyright)
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' <<<"$copyright" ||
  fail "the copyright file is not machine-readable"
for notice in 'License: Expat' 'License: KannelSL-1.0' 'developed by the Kannel Group' 'Qt 6' 'ICU'; do
  grep -q "$notice" <<<"$copyright" || fail "the copyright file lacks: $notice"
done
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 ||
  { cat "$work/lintian" >&2; fail "lintian reports errors or warnings"; }
grep -E '^[EW]: ' "$work/lintian" >&2 && fail "lintian reports errors or warnings"

# Metadata.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = wmledit ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
address='^[^<]+ <[^@>]+@[^>]+>$'
[[ "$(field Maintainer)" =~ $address ]] || fail "Maintainer has no address: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "Description missing"
depends=$(field Depends)
echo "Depends: $depends"
IFS=',' read -r -a entries <<<"$depends"
depended=()
for entry in "${entries[@]}"; do
  entry=${entry# }
  depended+=("${entry%% *}")
done

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root

# The programs are stripped of their debugging information.
for p in "${programs[@]}"; do
  file -b "$root/usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file -b "$root/usr/bin/$p")"
done

# Every library a program links comes from a package that Depends names, as
# dpkg-shlibdeps found them (nothing of ours is linked as a shared library).
for p in "${programs[@]}"; do
  for lib in $(objdump -p "$root/usr/bin/$p" | awk '$1 == "NEEDED" { print $2 }'); do
    owner=$(dpkg-query -S "*/$lib" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "$p links $lib, which no installed package holds"
    has "$owner" "${depended[@]}" || fail "$p links $lib of $owner, which Depends lacks"
  done
done
if $gui; then
  for qt in libqt6core6 libqt6gui6 libqt6widgets6 libqt6svg6; do
    has "$qt" "${depended[@]}" || fail "Depends lacks $qt"
  done
fi

# The installed wmlconv from the scratch root: a page, the page read back and
# stored again, and its version.
out=$("$root/usr/bin/wmlconv" --version)
[ "$out" = "wmlconv $version" ] || fail "wmlconv --version says: $out"
"$root/usr/bin/wmlconv" --to-wap --utf8 -o "$work/page.wml" "$data/sample-deck.txt" || fail "wmlconv --to-wap failed"
cmp "$work/page.wml" "$data/sample-deck.wml" || fail "the installed wmlconv wrote another page"
"$root/usr/bin/wmlconv" --to-text --utf8 "$work/page.wml" | "$root/usr/bin/wmlconv" --to-wap --utf8 |
  cmp - "$data/sample-deck.wml" || fail "the installed wmlconv read the page back differently"

# The installed preview, when packaged, shows a page stored by the installed
# wmlconv, with no display.
if has wmlview "${programs[@]}"; then
  printf '%s\n' '<?xml version="1.0"?>' \
    '<!DOCTYPE wml PUBLIC "-//WAPFORUM//DTD WML 1.1//EN" "http://www.wapforum.org/DTD/wml_1.1.xml">' \
    '<wml><card id="start" title="Ёлка"><p>Привет</p></card></wml>' |
    "$root/usr/bin/wmlconv" --to-wap --utf8 -o "$work/hello.wml" || fail "wmlconv --to-wap failed"
  screen=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/wmlview" --dump "$work/hello.wml") ||
    fail "the installed wmlview failed"
  grep -q Ёлка <<<"$screen" && grep -q Привет <<<"$screen" || fail "the installed wmlview shows: $screen"
fi

# The unpacked wmlconv finds the Russian catalogue beside it, not the build's.
printf '<?xml version="1.0"?>\n<wml><card id="a"><p><a href="#b">b</a></p></card></wml>\n' >"$work/link.wml"
said=$(env -u LC_ALL -u LANGUAGE LANG=ru_RU.UTF-8 "$root/usr/bin/wmlconv" --check "$work/link.wml" || true)
grep -q 'в этой колоде нет карты «b»' <<<"$said" || fail "the installed wmlconv does not speak Russian: $said"

# The manual pages: each renders without a warning and is the page of its program.
for p in "${programs[@]}"; do
  page=$root/usr/share/man/man1/$p.1.gz
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>"$work/man.err") || fail "man $p failed"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man $p warns"; }
  grep -q "^ *$p - " <<<"$text" || fail "the page of $p has no NAME line for it"
  grep -q "wmledit $version" <<<"$text" || fail "the page of $p does not give the version $version"
  grep -q "$release_date" <<<"$text" || fail "the page of $p is not dated $release_date"
  mandoc -T lint -W warning "$page" >&2 || fail "mandoc finds faults in the page of $p"
done

# The options wmlconv's help lists, each in its manual page and its completion.
mapfile -t options < <("$root/usr/bin/wmlconv" --help | sed -n 's/^  \(-[-a-z0-9=]*\).*/\1/p')
[ ${#options[@]} -ge 5 ] || fail "wmlconv --help lists no options"
manual=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$root/usr/share/man/man1/wmlconv.1.gz" 2>/dev/null)
for option in "${options[@]}"; do
  grep -q -- "^ *$option\b" <<<"$manual" || fail "the manual page of wmlconv does not explain $option"
done

# Completion: the line so far (its last word being completed) and the words offered.
completions() {
  # shellcheck disable=SC1090
  bash -c 'source "$1"; source "$2"; shift 2; cd "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           "_$1" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
           printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " "' \
    _ "$completion_lib" "$root/usr/share/bash-completion/completions/$1" "$work/files-here" "$@"
}
mkdir -p "$work/files-here/sub"
touch "$work/files-here/"{a.wml,B.WML,c.txt,d.png}
all_options=$(completions wmlconv -)
for option in "${options[@]}"; do
  has "$option" $all_options || fail "completion of '-' lacks $option: $all_options"
done
while IFS='|' read -r line want; do
  read -r -a words <<<"$line"
  [ "${line: -1}" = " " ] && words+=("")
  got=$(completions "${words[@]}")
  [ "$got" = "$want" ] || fail "completion of '$line': '$got', not '$want'"
done <<'EOF'
wmlconv --to-w|--to-wap --to-wbxml
wmlconv --to-wap -|--utf8 -d -j -o
wmlconv --check --|--charset --format=json --limit --root --utf8
wmlconv --check -fdiagnostics-column-unit=b|-fdiagnostics-column-unit=byte
wmlconv --check --charset KOI|KOI8-R
wmlconv --check --root |sub
wmlconv --check --format=|json
wmlconv --to-text |B.WML a.wml c.txt sub
wmlconv --to-wap |B.WML a.wml c.txt d.png sub
wmlconv -d |sub
wmlconv --to-wap -j |
wmlconv --version |
EOF

# The window programs' completions, where they are built.
while IFS='|' read -r line want; do
  read -r -a words <<<"$line"
  has "${words[0]}" "${programs[@]}" || continue
  [ "${line: -1}" = " " ] && words+=("")
  got=$(completions "${words[@]}")
  [ "$got" = "$want" ] || fail "completion of '$line': '$got', not '$want'"
done <<'EOF'
wmledit -|--help --version -V -h
wmledit |B.WML a.wml sub
wmledit --help |
wmlview --s|--screenshot --set --size
wmlview --size 128|128x128 128x160
wmlview --root |sub
wmlview |B.WML a.wml sub
EOF

# zsh and fish: each program's options as an interactive zsh lists them, and as
# fish's `complete -C` gives them; every option wmlconv's help lists among them.
zsh_completions() {
  zsh -f "$(dirname "$0")/zsh_completions.zsh" "$root/usr/share/zsh/vendor-completions" "$work/files-here" "$1"
}
fish_completions() {
  # shellcheck disable=SC2016
  fish --no-config -c 'for f in $argv[1]/*.fish; source $f; end; complete -C $argv[2] | string replace -r "\t.*" "" | sort' \
    "$root/usr/share/fish/vendor_completions.d" "$1" | paste -sd " "
}
for shell in zsh fish; do
  offered=$(${shell}_completions "wmlconv -")
  for option in "${options[@]}"; do
    has "${option%%=*}" ${offered//=/ } || fail "$shell's completion of 'wmlconv -' lacks $option: $offered"
  done
done
while IFS='|' read -r shell line want; do
  read -r -a words <<<"$line"
  has "${words[0]}" "${programs[@]}" || continue
  got=$(cd "$work/files-here" && ${shell}_completions "$line")
  [ "$got" = "$want" ] || fail "$shell's completion of '$line': '$got', not '$want'"
done <<'EOF'
zsh|wmlconv --to-w|--to-wap --to-wbxml
zsh|wmlconv --check --charset KOI|KOI8-R
zsh|wmledit -|--help --version -V -h
zsh|wmlview --size 128|128x128 128x160
fish|wmlconv --to-w|--to-wap --to-wbxml
fish|wmlconv --check --charset KOI|KOI8-R
fish|wmlconv --check -fdiagnostics-column-u|-fdiagnostics-column-unit=byte -fdiagnostics-column-unit=display
fish|wmledit -|--help --version -V -h
fish|wmlview --size 128|128x128 128x160
EOF

$gui || exit 0

# Desktop entries: valid (hints aside), starting a program of the package on the
# page given, in Russian and English, for the page type, with the icon.
for entry in "$root"/usr/share/applications/*.desktop; do
  name=$(basename "$entry")
  desktop-file-validate "$entry" >"$work/validate" 2>&1 || { cat "$work/validate" >&2; fail "$name is invalid"; }
  grep -v ': hint: ' "$work/validate" >&2 && fail "$name has warnings"
  get() { sed -n "s/^$1=//p" "$entry"; }
  read -r program arg <<<"$(get Exec)"
  [ -x "$root/usr/bin/$program" ] && [ "$arg" = %f ] || fail "$name: Exec=$(get Exec)"
  [ "$(get Icon)" = wmledit ] || fail "$name: Icon=$(get Icon)"
  [[ ";$(get MimeType)" == *";text/vnd.wap.wml;"* ]] || fail "$name: MimeType=$(get MimeType)"
  for key in Name Comment; do
    [ -n "$(get "$key")" ] && [ -n "$(get "$key\[ru\]")" ] || fail "$name: $key or $key[ru] missing"
    [ "$(get "$key")" != "$(get "$key\[ru\]")" ] || fail "$name: $key[ru] is not Russian"
  done
  [[ ";$(get Categories)" == *";Development;"* ]] || fail "$name: Categories=$(get Categories)"
done
grep -q '^Categories=.*;TextEditor;' "$root/usr/share/applications/org.example.wmledit.wmledit.desktop" ||
  fail "the editor's entry is not in the category of text editors"

# The metainfo: valid, launching the editor's entry, providing every program.
metainfo=$root/usr/share/metainfo/org.example.wmledit.wmledit.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >&2 || fail "the metainfo is invalid"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo names no licence"
grep -q "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo" ||
  fail "the metainfo does not list the release $version of $release_date"
grep -q '<launchable type="desktop-id">org.example.wmledit.wmledit.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the editor's entry"
for p in "${programs[@]}"; do
  grep -q "<binary>$p</binary>" "$metainfo" || fail "the metainfo does not provide $p"
done

# Icons: each PNG of the size its folder names.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/wmledit.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file -b "$png" | grep -q "^PNG image data, ${size/x/ x }, 8-bit/color RGBA" ||
    fail "$png: $(file -b "$png")"
done
echo "package ok: $(basename "$deb"), ${#expected[@]} files"
