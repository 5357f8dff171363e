# fish completion for wmledit: one page to edit.

complete -c wmledit -s h -l help -d 'Show the help'
complete -c wmledit -s V -l version -d 'Show the version'
