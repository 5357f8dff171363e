# fish completion for wmlconv: its modes, their options and the files they take.

set -l modes --to-wap --to-text --check --to-wbxml
function __wmlconv_mode_is
    for word in (commandline -opc)
        contains -- $word $argv; and return 0
    end
    return 1
end

complete -c wmlconv -n "not __wmlconv_mode_is $modes" -l to-wap -d 'Store editor text as a page file'
complete -c wmlconv -n "not __wmlconv_mode_is $modes" -l to-text -d 'Load a page file as editor text'
complete -c wmlconv -n "not __wmlconv_mode_is $modes" -l check -d 'Check decks as published'
complete -c wmlconv -n "not __wmlconv_mode_is $modes" -l to-wbxml -d 'Compile a deck as the gateway does'
complete -c wmlconv -n "not __wmlconv_mode_is $modes" -l lsp -d 'Serve the Language Server Protocol'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wbxml" -l utf8 -d 'The text side is UTF-8'
complete -c wmlconv -n "not __wmlconv_mode_is --check" -s o -l output -r -F -d 'Write to OUT instead of standard output'
complete -c wmlconv -n "not __wmlconv_mode_is --check --to-wbxml" -s d -x -a '(__fish_complete_directories)' -d 'Convert every input into OUTDIR'
complete -c wmlconv -n "not __wmlconv_mode_is --check --to-wbxml" -s j -x -d 'Convert N pages at once'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -l charset -x -a 'UTF-8 US-ASCII ISO-8859-1 windows-1251 KOI8-R UTF-16' -d 'The encoding the decks are served in'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -l format -x -a json -d 'The report as JSON lines'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -l limit -x -d 'The phones\' limits of the compiled size'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -o fmax-errors= -x -d 'Stop a page\'s report at its Nth error'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -o fdiagnostics-column-unit=display -d 'Columns as a terminal shows them'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -o fdiagnostics-column-unit=byte -d 'Columns in bytes'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --to-wbxml" -o fdiagnostics-column-origin= -x -d 'The number of the first column'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text" -l root -x -a '(__fish_complete_directories)' -d 'The site\'s root folder'
complete -c wmlconv -n "not __wmlconv_mode_is --to-wap --to-text --check" -l force -d 'Compile a deck with errors'
complete -c wmlconv -s h -l help -d 'Show the help'
complete -c wmlconv -s V -l version -d 'Show the version'
