# Debian's hardening flags, as dpkg-buildflags gives them with every
# hardening feature on (fortify, stack protector, relro, -z now), for the
# builds that become the package. The optimisation and debug levels stay
# the build type's; the sanitizer and fuzzing builds keep their own flags.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(QUINTUNE_DEBIAN_FLAGS AND DPKG_BUILDFLAGS AND NOT QUINTUNE_SANITIZE AND NOT QUINTUNE_FUZZ)
  function(quintune_buildflags variable out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${variable}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9sz]?)$")
    set(${out} ${flags} PARENT_SCOPE)
  endfunction()
  quintune_buildflags(CPPFLAGS cppflags)
  quintune_buildflags(CFLAGS cflags)
  quintune_buildflags(CXXFLAGS cxxflags)
  quintune_buildflags(LDFLAGS ldflags)
  add_compile_options(${cppflags} "$<$<COMPILE_LANGUAGE:C>:${cflags}>" "$<$<COMPILE_LANGUAGE:CXX>:${cxxflags}>")
  add_link_options(${ldflags})
  message(STATUS "Debian hardening flags: ${cppflags} ${cxxflags} ${ldflags}")
endif()
