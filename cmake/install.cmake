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

# vessory_ship_header(HEADER IMPORT_LIBRARY): a library's C header and its
# import library, for a host's code that links against the DLL; installed
# only when asked for, into DIR/include and DIR/lib:
#   cmake --install build --prefix DIR --component sdk
function(vessory_ship_header header library)
  install(FILES ${header} DESTINATION include COMPONENT sdk EXCLUDE_FROM_ALL)
  install(FILES ${library} DESTINATION lib COMPONENT sdk EXCLUDE_FROM_ALL)
endfunction()

# The test bundle, for running the tests on Windows itself:
#   cmake --install build --component tests --prefix DIR
# gives one folder DIR with the test programs that need no database server,
# the four libraries, the helper DLLs and programs the tests start, and
# run-tests.cmd (tests/bundle), all without debug information (which would
# carry the build machine's paths). Not part of a plain install.
# vessory_test_bundle(TARGET...): the programs and DLLs it holds.
function(vessory_test_bundle)
  set(names)
  foreach(target IN LISTS ARGN)
    install(FILES $<TARGET_FILE:${target}> DESTINATION . COMPONENT tests EXCLUDE_FROM_ALL)
    list(APPEND names $<TARGET_FILE_NAME:${target}>)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/tests/bundle/run-tests.cmd DESTINATION .
          COMPONENT tests EXCLUDE_FROM_ALL)
  install(CODE "
    foreach(name IN ITEMS ${names})
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${name}\")
      execute_process(COMMAND [[${CMAKE_OBJCOPY}]] --strip-debug \"\${file}\"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR \"could not take the debug information out of \${file}\")
      endif()
    endforeach()" COMPONENT tests EXCLUDE_FROM_ALL)
endfunction()
