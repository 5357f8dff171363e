#!/usr/bin/env bash
# The programs' messages follow the user's locale: a Russian locale gets the Russian
# catalogue, the C and English locales today's English; the severities, the JSON
# ids and keys stay as tools read them. And every message the sources mark for
# translation has its Russian translation in the catalogue.
# Usage: messages_test.sh WMLCONV DECK WMLVIEW|- CALLING-DECK XGETTEXT MSGCMP ROOT CATALOGUE XGETTEXT-OPTION...
set -euo pipefail
wmlconv=$1 deck=$2 wmlview=$3 calling=$4 xgettext=$5 msgcmp=$6 root=$7 catalogue=$8
shift 8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
locale -a | grep -qix 'ru_RU.utf8' || fail "the ru_RU.UTF-8 locale is not generated (scripts/install-deps generates it)"

check() { env -u LC_ALL -u LC_MESSAGES -u LANGUAGE "$@" "$wmlconv" --check "${deck}" || true; }

russian=$(check LANG=ru_RU.UTF-8)
echo "$russian"
grep -q ': error: в этой колоде нет карты «nosuch»$' <<<"$russian" || fail "no Russian message under ru_RU.UTF-8"
grep -q ': warning: переменная «x» читается' <<<"$russian" || fail "no Russian warning under ru_RU.UTF-8"
grep -q ': error: 3 элемента и текст стоят прямо в <card>' <<<"$russian" || fail "the count is not in Russian"
grep -q ': 2 ошибки, 2 предупреждения, [0-9]* байт' <<<"$russian" || fail "the summary is not in Russian"

for lang in C C.UTF-8 en_US.UTF-8; do
  english=$(check LANG=$lang)
  grep -q ': error: no card "nosuch" in this deck$' <<<"$english" || fail "LANG=$lang is not English: $english"
  grep -q ': 2 errors, 2 warnings, ' <<<"$english" || fail "LANG=$lang: the summary is not English"
done

json=$(env -u LC_ALL -u LANGUAGE LANG=ru_RU.UTF-8 "$wmlconv" --check --format=json "$deck" || true)
grep -q '"severity":"error","id":"card-missing","message":"в этой колоде нет карты «nosuch»"' <<<"$json" ||
  fail "the JSON's ids are not English beside Russian messages: $json"

# A wrong command line is refused in the user's language, the usage lines as they are.
in_locale() { env -u LC_ALL -u LC_MESSAGES -u LANGUAGE "LANG=$1" "${@:2}"; }
refused=$(in_locale ru_RU.UTF-8 "$wmlconv" -o 2>&1 || true)
grep -q '^wmlconv: для -o нужно имя файла$' <<<"$refused" || fail "the usage error is not Russian: $refused"
grep -q '^usage: wmlconv --to-wap' <<<"$refused" || fail "the usage lines changed: $refused"
refused=$(in_locale C "$wmlconv" --to-wap --check 2>&1 || true)
grep -q '^wmlconv: --check and --to-wap or --to-text exclude each other$' <<<"$refused" ||
  fail "LANG=C: the usage error is not English: $refused"

# The preview's screen speaks the user's language too: a phone asks before it calls.
if [[ $wmlview != - ]]; then
  called=$(in_locale ru_RU.UTF-8 "$wmlview" --dump --keys select "$calling" 2>/dev/null)
  grep -qx 'Позвонить на +74951234567?' <<<"$called" || fail "the preview's status is not Russian: $called"
  called=$(in_locale C "$wmlview" --dump --keys select "$calling" 2>/dev/null)
  grep -qx 'Call +74951234567?' <<<"$called" || fail "LANG=C: the preview's status is not English: $called"
fi

# Every marked message has its translation.
(cd "$root" && "$xgettext" "$@" -o "$work/wmledit.pot" $(ls -- */src/*.cpp */src/*.h app/*.cpp app/*.h | sort))
"$msgcmp" "$catalogue" "$work/wmledit.pot" || fail "messages without a Russian translation (make update-po, then translate them)"
echo "ok"
