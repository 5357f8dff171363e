# The completions an interactive zsh lists for a line, in a folder, as one line of
# words in order; when the word completed is an option, only the options listed
# (not their descriptions).
# Usage: zsh -f zsh_completions.zsh FPATH-DIR FOLDER LINE-SO-FAR
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='' PS2='' ; fpath=($1 \$fpath); autoload -U compinit; compinit -u -D; cd ${(q)2}"
zpty -w z "zstyle ':completion:*' list-separator ''; setopt NO_BEEP NO_LIST_BEEP LIST_ROWS_FIRST; unsetopt LIST_AMBIGUOUS"
zpty -w z "_show() { compstate[insert]=''; compstate[list]='list'; }; comppostfuncs=(_show)"
zpty -w z "print -r -- '<<start>>'"
zpty -n -w z "$3"$'\t'
sleep 0.5
zpty -w z $'\C-u'"print -r -- '<<end>>'"
local out line
while zpty -r -t z line; do out+=$line; done
out=${${out##*<<start>>}%%<<end>>*}
# What the terminal shows: the listing between the line typed and the line shown again.
out=$(print -r -- "$out" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' | tr -d '\r')
out=${out#*$3}
out=${out%%$3*}
local -a words=(${(o)=out})
[[ ${3##* } == -* ]] && words=(${(M)words:#-*})
print -r -- $words
