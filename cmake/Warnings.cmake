# Strict warnings for the project's own targets, never for the whole directory tree.
function(wml_strict_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
  if(WML_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Tests and benchmarks: the same, without the conversion noise that gtest macros cause.
function(wml_test_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(WML_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
