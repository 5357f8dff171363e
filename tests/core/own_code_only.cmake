# Fails when an object file defines a weak function: an inline function or template
# the compiler built out of line, of which the linker keeps one copy for the whole
# program. From an object built for an instruction set the processor may lack, that
# copy would run everywhere.
#
#   cmake -DNM=<nm> -DOBJECTS=<object>[|<object>...] -P own_code_only.cmake

string(REPLACE "|" ";" objects "${OBJECTS}")
foreach(object IN LISTS objects)
  execute_process(COMMAND "${NM}" --defined-only -C "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [W] [^\n]*" weak "${symbols}")
  if(weak)
    list(JOIN weak "\n" listed)
    message(FATAL_ERROR "${object} defines weak functions another object may share:\n${listed}")
  endif()
endforeach()
