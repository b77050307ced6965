# Read by cpack when it makes the package. The maintainer is who makes it, named as Debian's
# own tools name them: DEBFULLNAME and DEBEMAIL, else git's user.name and user.email.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(name "$ENV{DEBFULLNAME}")
  set(email "$ENV{DEBEMAIL}")
  # DEBEMAIL may carry the name too: "Name <address>".
  if(email MATCHES "^(.*[^ ]) *<([^>]+)>$")
    if(name STREQUAL "")
      set(name "${CMAKE_MATCH_1}")
    endif()
    set(email "${CMAKE_MATCH_2}")
  endif()
  find_program(git git)
  foreach(field name email)
    if("${${field}}" STREQUAL "" AND git)
      execute_process(COMMAND ${git} -C ${CPACK_MODE13_SOURCE_DIR} config user.${field}
                      OUTPUT_VARIABLE ${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endforeach()
  if(name STREQUAL "" OR email STREQUAL "")
    message(FATAL_ERROR "The package needs a maintainer's name and e-mail address: set DEBFULLNAME "
                        "and DEBEMAIL (DEBFULLNAME='Your Name' DEBEMAIL='your address' make package), "
                        "or git's user.name and user.email (git config --global user.email ...).")
  endif()
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${name} <${email}>")
endif()
