# One place for the warning set every target of the project compiles with.
add_library(qov_warnings INTERFACE)
target_compile_options(qov_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  $<$<BOOL:${QOV_WERROR}>:-Werror>)
