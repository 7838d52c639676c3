# Warnings are errors in our own code; third-party headers come in as system includes.
function(brevanta_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Werror
    # GCC 12 reports false overlaps inside std::string concatenation (GCC bug 105329).
    -Wno-restrict)
endfunction()
