# fish completion for wmlview: the start options and the page to show.

complete -c wmlview -l dump -d 'Print the screen as text, with no window'
complete -c wmlview -l screenshot -r -F -d 'Save the screen as a PNG, with no window'
complete -c wmlview -l size -x -a '96x65 101x80 128x128 128x160 176x208' -d 'The screen in pixels'
complete -c wmlview -l card -x -d 'The card to start at'
complete -c wmlview -l set -x -d 'A variable before the page loads: NAME=VALUE'
complete -c wmlview -l keys -x -d 'The keys to press'
complete -c wmlview -l root -x -a '(__fish_complete_directories)' -d 'The site\'s root folder'
complete -c wmlview -s h -l help -d 'Show the help'
complete -c wmlview -s V -l version -d 'Show the version'
