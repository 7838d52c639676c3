# The fuzzing build (BREVANTA_FUZZ, run by scripts/fuzz): clang's libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer. Everything in the build is instrumented, the libraries the
# fuzzers link included, so that coverage guides the fuzzer through the code under test and the
# sanitizers watch it there. Undefined behaviour stops the run like a crash does.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "BREVANTA_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                    # BrevantaWarnings names GCC-only warnings; clang would make them errors.
                    -Wno-unknown-warning-option)
add_link_options(-fsanitize=address,undefined)
