# MWK_VERSION: the release a person reads (the file VERSION, e.g. "0.1.0"), "-", the short source
# revision of the checkout, then "-dirty" when tracked files differ from that revision (uncommitted
# changes), then "-qt6"; fixed when the tree is configured. tools/version.sh says the same for the
# scripts.
# A tree that runs a library built elsewhere, or a copy outside the checkout, is given it with
# -DMWK_VERSION=... instead.
# MWK_SOURCE_TIME: the commit time of that revision (seconds since the epoch; 0 outside a checkout),
# the time stamp of the packaged files.
file(STRINGS "${CMAKE_SOURCE_DIR}/VERSION" MWK_RELEASE LIMIT_COUNT 1)
if(NOT MWK_RELEASE MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "VERSION must hold one line like 0.1.0, not '${MWK_RELEASE}'")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/VERSION")
if(NOT MWK_VERSION)
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --short=7 HEAD
                  OUTPUT_VARIABLE mwk_revision OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE mwk_git_result)
  if(NOT mwk_git_result EQUAL 0 OR mwk_revision STREQUAL "")
    set(mwk_revision "unknown")
  else()
    # Untracked files are left out: the build names every file it uses, so a new one only counts
    # once a tracked file names it.
    execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE mwk_changes OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE mwk_git_result)
    if(NOT mwk_git_result EQUAL 0 OR NOT mwk_changes STREQUAL "")
      string(APPEND mwk_revision "-dirty")
    endif()
  endif()
  set(MWK_VERSION "${MWK_RELEASE}-${mwk_revision}-qt6")
endif()
if(NOT DEFINED MWK_SOURCE_TIME)
  execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" log -1 --format=%ct HEAD
                  OUTPUT_VARIABLE MWK_SOURCE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE mwk_git_result)
  if(NOT mwk_git_result EQUAL 0 OR NOT MWK_SOURCE_TIME MATCHES "^[0-9]+$")
    set(MWK_SOURCE_TIME 0)
  endif()
endif()
# The one source that holds it (src/version.h); written only when the version changed, so that a
# tree configured again compiles nothing for it.
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/mwk_version.cpp"
     CONTENT "#include \"version.h\"\n\nconst char mwk_version[] = \"@MWK_VERSION@\";\n" @ONLY)
# For a tree that runs this tree's library (the qt68 tree), and for tools/package.sh.
file(WRITE "${CMAKE_BINARY_DIR}/mwk_version" "${MWK_VERSION}\n")
message(STATUS "Morwick version ${MWK_VERSION}")
