# Writes the package's changelog.Debian from the one kept in packaging/changelog, which holds every
# release. A package of a version the kept changelog has no entry for (a later build number, given
# with -DKESRA_BUILD_NUMBER) gets an entry of its own on top; one older than the latest release is
# refused.
#   cmake -DCHANGELOG=packaging/changelog -DVERSION=0.1.0-5 -DMAINTAINER="Name <address>" -DOUT=file
#         -P packaging/changelog.cmake
foreach(name CHANGELOG VERSION MAINTAINER OUT)
  if(NOT DEFINED ${name})
    message(FATAL_ERROR "changelog.cmake: ${name} is not set")
  endif()
endforeach()
file(READ "${CHANGELOG}" kept)
if(NOT kept MATCHES "^kesra-zip \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG} does not begin with an entry \"kesra-zip (VERSION) ...\"")
endif()
set(latest ${CMAKE_MATCH_1})
if(latest STREQUAL VERSION)
  file(WRITE "${OUT}" "${kept}")
  return()
endif()
execute_process(COMMAND dpkg --compare-versions "${VERSION}" gt "${latest}" RESULT_VARIABLE newer)
if(NOT newer EQUAL 0)
  message(FATAL_ERROR "The package's version ${VERSION} is older than ${latest}, the latest release in "
                      "${CHANGELOG}: raise KESRA_BUILD_NUMBER")
endif()
# The time of the build, or SOURCE_DATE_EPOCH's for a build that must come out the same each time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND date -u -R -d "@$ENV{SOURCE_DATE_EPOCH}" OUTPUT_VARIABLE when
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
else()
  execute_process(COMMAND date -u -R OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
file(WRITE "${OUT}" "kesra-zip (${VERSION}) unstable; urgency=medium

  * Packaged as ${VERSION}; packaging/changelog has no entry of its own for this build.

 -- ${MAINTAINER}  ${when}

${kept}")
