# vessory_gcc12_false_positive(WARNING TARGET...): turns WARNING off in the
# targets named, with GCC 12 only. Optimising (Release above all), GCC 12
# reports impossible accesses inside the standard library's inlined string
# and vector copies: -Wrestrict's sizes of 2 GB at negative offsets (GCC bug
# 105329, mended in GCC 13), and for a few tables and byte vectors
# -Wstringop-overflow, -Wstringop-overread and -Wmaybe-uninitialized. Each
# warning is turned off only in the targets where it fires, so that it stays
# live everywhere else, and -Werror builds in every build type.
function(vessory_gcc12_false_positive warning)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-${warning}>)
    endforeach()
  endif()
endfunction()
