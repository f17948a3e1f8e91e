# mwk_add_e2e_test(NAME <name> SCRIPT <file.sh> [ENV ...]): a bash scenario run against the
# stand-in host; see tests/e2e/lib.sh for the variables it gets and the helpers it can use.
# Every scenario carries the label "e2e": the qt68 tree runs them all against a newer Qt, with the
# mod built elsewhere (MWK_PREBUILT_MOD) instead of the tree's own.
set(MWK_PREBUILT_MOD "" CACHE FILEPATH "The mod that the e2e scenarios load, when not the tree's own")
if(MWK_PREBUILT_MOD)
  set(mwk_e2e_mod ${MWK_PREBUILT_MOD})
else()
  set(mwk_e2e_mod $<TARGET_FILE:morwick>)
endif()
# mwk_scenario_programs(TARGET...): programs and libraries that the scenarios run or load, built
# by the target scenario_programs (tests/CMakeLists.txt). The qt68 tree builds only that.
function(mwk_scenario_programs)
  set_property(GLOBAL APPEND PROPERTY mwk_scenario_programs ${ARGN})
endfunction()
function(mwk_add_e2e_test)
  cmake_parse_arguments(T "" "NAME;SCRIPT" "ENV" ${ARGN})
  # What the scenario is handed: the host, its library, the mod and every target its ENV names.
  string(REGEX MATCHALL "\\$<TARGET_FILE(_DIR)?:[^>]+>" named "${T_ENV}")
  list(TRANSFORM named REPLACE "^\\$<TARGET_FILE(_DIR)?:([^>]+)>$" "\\2")
  mwk_scenario_programs(nickel-host nickel ${named})
  if(NOT MWK_PREBUILT_MOD)
    mwk_scenario_programs(morwick)
  endif()
  get_filename_component(script ${T_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${T_NAME} COMMAND bash ${script})
  # The time limit only catches a scenario that hangs: on 2 cores, with the trees side by side, an
  # ARM scenario under emulation takes several times as long as alone.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 900 LABELS e2e ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen;MWK_HOST=$<TARGET_FILE:nickel-host>;MWK_NICKEL=$<TARGET_FILE:nickel>;MWK_MOD=${mwk_e2e_mod};MWK_SANDBOX=${CMAKE_SOURCE_DIR}/sim/sandbox;MWK_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};MWK_SOURCE_DIR=${CMAKE_SOURCE_DIR};MWK_BUILD_DIR=${CMAKE_BINARY_DIR};MWK_VERSION=${MWK_VERSION};${T_ENV}")
endfunction()
