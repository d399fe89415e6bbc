# Stages the add-on's package with the version written into bl_info and packs it as a zip whose top
# folder is the package, as Blender's add-on installer takes it. Run by cmake -P with SOURCE, STAGE,
# ZIP and VERSION.
file(REMOVE_RECURSE "${STAGE}")
file(GLOB sources RELATIVE "${SOURCE}" "${SOURCE}/*.py")
list(SORT sources)
set(members "")
foreach(s IN LISTS sources)
  file(COPY "${SOURCE}/${s}" DESTINATION "${STAGE}/mirewort_blender")
  list(APPEND members "mirewort_blender/${s}")
endforeach()
file(READ "${STAGE}/mirewort_blender/__init__.py" init)
string(REPLACE "." ", " tuple "${VERSION}")
string(REGEX REPLACE "\"version\": \\([0-9, ]+\\)" "\"version\": (${tuple})" init "${init}")
file(WRITE "${STAGE}/mirewort_blender/__init__.py" "${init}")
# Written under a temporary name and renamed when whole; the same bytes from the same sources.
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}.part" --format=zip --mtime=2026-01-01 ${members}
                WORKING_DIRECTORY "${STAGE}" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "packing ${ZIP} failed")
endif()
file(RENAME "${ZIP}.part" "${ZIP}")
