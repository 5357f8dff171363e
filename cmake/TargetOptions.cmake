# The compile and link options of the project's targets, in one place. Every target
# the project defines calls wml_target_options; nothing is set for a whole directory,
# so the system's libraries and headers are built and read as they are.
#
#   wml_target_options(<target> [TEST] [FUZZER])
#
# Warnings: strict for the programs' own code. TEST marks tests, benchmarks and the
# test oracle: the same warnings without the conversion ones, which the GoogleTest
# and Google Benchmark macros set off. WML_WERROR makes them errors.
#
# WML_SANITIZE builds the target with AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first report. WML_FUZZ adds libFuzzer's coverage instrumentation to
# the same sanitizers, so a fuzzer sees the branches of the libraries it calls;
# FUZZER marks a fuzz target, which also links libFuzzer's main.

set(WML_STRICT_WARNINGS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
set(WML_TEST_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor)

if(WML_SANITIZE AND WML_FUZZ)
  message(FATAL_ERROR "WML_SANITIZE and WML_FUZZ are two builds; the fuzz build has the sanitizers already")
endif()
if(WML_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "WML_FUZZ needs clang for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(WML_SANITIZERS address,undefined)
set(WML_SANITIZER_COMPILE_OPTIONS -fno-omit-frame-pointer -fno-sanitize-recover=all)

function(wml_target_options target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TEST;FUZZER" "" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "wml_target_options(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()

  if(arg_TEST OR arg_FUZZER)
    target_compile_options(${target} PRIVATE ${WML_TEST_WARNINGS})
  else()
    target_compile_options(${target} PRIVATE ${WML_STRICT_WARNINGS})
  endif()
  if(WML_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()

  # Link options reach executables only: a static or object library hands on its
  # instrumented code, and each program that links it asks for the runtime itself.
  if(WML_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${WML_SANITIZERS} ${WML_SANITIZER_COMPILE_OPTIONS})
    target_link_options(${target} PRIVATE -fsanitize=${WML_SANITIZERS})
  elseif(WML_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,${WML_SANITIZERS}
                                             ${WML_SANITIZER_COMPILE_OPTIONS})
    if(arg_FUZZER)
      target_link_options(${target} PRIVATE -fsanitize=fuzzer,${WML_SANITIZERS})
    else()
      target_link_options(${target} PRIVATE -fsanitize=fuzzer-no-link,${WML_SANITIZERS})
    endif()
  elseif(arg_FUZZER)
    message(FATAL_ERROR "${target} is a fuzz target: it is built with WML_FUZZ only")
  endif()
endfunction()
