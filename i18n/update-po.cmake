# Gathers the marked messages of the sources into po/wmledit.pot and merges each
# language's catalogue with it (cmake -P, from the update-po target).
file(GLOB sources RELATIVE "${ROOT}" "${ROOT}/*/src/*.cpp" "${ROOT}/*/src/*.h" "${ROOT}/app/*.cpp" "${ROOT}/app/*.h")
list(SORT sources)
execute_process(COMMAND ${XGETTEXT} ${OPTIONS} -o i18n/po/wmledit.pot ${sources}
                WORKING_DIRECTORY "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)
foreach(language ${LANGUAGES})
  execute_process(COMMAND ${MSGMERGE} --quiet --update --backup=none --no-location --sort-output
                          i18n/po/${language}.po i18n/po/wmledit.pot
                  WORKING_DIRECTORY "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
