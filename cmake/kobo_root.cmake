# Makes the device package: KoboRoot.tgz in OUT_DIR, a gzip'd tar whose only member is LIBRARY,
# stripped, at PLUGIN_DIR (without its leading "/"), mode 0644, owner 0:0, time stamp MTIME; and
# the library's debug symbols beside it, as OUT_DIR/<library>.debug, named in the stripped
# library's debug link. The bytes depend only on the inputs: no names, owners or times of the
# build machine go in.
#   cmake -DLIBRARY=... -DOBJCOPY=... -DSTRIP=... -DPLUGIN_DIR=... -DMTIME=... -DOUT_DIR=... -P kobo_root.cmake
foreach(var LIBRARY OBJCOPY STRIP PLUGIN_DIR MTIME OUT_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "kobo_root: ${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result WORKING_DIRECTORY "${OUT_DIR}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "kobo_root: failed (${result}): ${ARGN}")
  endif()
endfunction()

get_filename_component(name "${LIBRARY}" NAME)
string(REGEX REPLACE "^/+" "" member_dir "${PLUGIN_DIR}")
set(member "${member_dir}/${name}")
set(stage "${OUT_DIR}/kobo_root.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${member_dir}")

run("${OBJCOPY}" --only-keep-debug "${LIBRARY}" "${name}.debug")
run("${STRIP}" --strip-all -o "${stage}/${member}" "${LIBRARY}")
# The link holds the debug file's name and checksum, so a debugger pairs the two.
run("${OBJCOPY}" "--add-gnu-debuglink=${name}.debug" "${stage}/${member}")
file(CHMOD "${OUT_DIR}/${name}.debug" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(
  COMMAND tar --create --format=ustar --owner=0 --group=0 --numeric-owner --mode=0644
          "--mtime=@${MTIME}" --file=- -C "${stage}" "${member}"
  COMMAND gzip -n -9
  OUTPUT_FILE "${OUT_DIR}/KoboRoot.tgz.tmp"
  RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "kobo_root: tar | gzip failed (${results})")
endif()
file(RENAME "${OUT_DIR}/KoboRoot.tgz.tmp" "${OUT_DIR}/KoboRoot.tgz")
