# The build number is digits only: clients compare it, and a path segment that
# starts with a digit is read as a build. It is the commit count of the checkout.
execute_process(
  COMMAND git rev-list --count HEAD
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  OUTPUT_VARIABLE MESSAGES_BUILD
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE build_number_result)
if(NOT build_number_result EQUAL 0 OR NOT MESSAGES_BUILD MATCHES "^[0-9]+$")
  set(MESSAGES_BUILD 0)
endif()
message(STATUS "messages build ${MESSAGES_BUILD}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/build.h.in ${PROJECT_BINARY_DIR}/generated/build.h @ONLY)
