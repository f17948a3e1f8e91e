# MWK_VERSION: short source revision of the checkout, then "-qt6"; fixed when the tree is configured.
execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --short=7 HEAD
                OUTPUT_VARIABLE mwk_revision OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE mwk_git_result)
if(NOT mwk_git_result EQUAL 0 OR mwk_revision STREQUAL "")
  set(mwk_revision "unknown")
endif()
set(MWK_VERSION "${mwk_revision}-qt6")
message(STATUS "Morwick version ${MWK_VERSION}")
