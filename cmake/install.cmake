# What `cmake --install build --prefix DIR` installs: the four libraries in
# DIR/bin and nothing else (no test DLLs, import libraries or programs),
# without their debug information. That is kept apart, in NAME.dll.debug
# files, and installed beside them only when asked for:
#   cmake --install build --prefix DIR --component debug
# Each installed DLL names its file in a .gnu_debuglink section, so a
# debugger finds it there.

set(VESSORY_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)

# vessory_ship(TARGET): TARGET, a shared library, is one of the four shipped
# DLLs. Called in the library's own folder (a link step can only be extended
# there).
function(vessory_ship library)
  set(dll ${library}${CMAKE_SHARED_LIBRARY_SUFFIX})
  set(debug ${VESSORY_DEBUG_DIR}/${dll}.debug)
  # The debug information as each link leaves it; the built DLL keeps its
  # own, for the tests.
  add_custom_command(TARGET ${library} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VESSORY_DEBUG_DIR}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${library}> ${debug}
    VERBATIM)
  install(FILES $<TARGET_FILE:${library}> DESTINATION bin COMPONENT libraries)
  install(CODE "
    set(dll \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${dll}\")
    execute_process(COMMAND [[${CMAKE_OBJCOPY}]] --strip-debug [[--add-gnu-debuglink=${debug}]]
                            \"\${dll}\" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"could not take the debug information out of \${dll}\")
    endif()" COMPONENT libraries)
  install(FILES ${debug} DESTINATION bin COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
