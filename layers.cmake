# The layers, each a library of its own that links only the layers below it: math, io, platform with its
# backend (platform/sdl/ or platform/web/, MIREWORT_BACKEND), scene, anim, render, app. The desktop and the
# web build both take their sources from here.
#
# Includes are written from the tree's root ("scene/mesh.h"), so a layer's sources are not given the root:
# each layer compiles against an include root of its own, layers/NAME/ in the build folder, holding links
# to the headers of that layer and of those below it, and nothing above. An include that runs up a layer
# names a file that is not there, and does not build.
set(MIREWORT_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
file(REMOVE_RECURSE ${MIREWORT_LAYER_ROOTS})
set(MIREWORT_BELOW "")  # the folders of the layers declared so far

# mirewort_layer(TARGET DIRS folder... [BACKEND] [EXCLUDE regex] [LINKS target...])
# BACKEND: the backend of platform/, whose headers the layers above do not see.
function(mirewort_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 L "BACKEND" "EXCLUDE" "DIRS;LINKS")
  set(sources "")
  foreach(dir ${L_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  if(L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${L_EXCLUDE}")
  endif()
  set(root ${MIREWORT_LAYER_ROOTS}/${target})
  foreach(dir ${MIREWORT_BELOW} ${L_DIRS})
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    file(MAKE_DIRECTORY ${root}/${dir})
    foreach(header ${headers})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${root}/${header} SYMBOLIC)
    endforeach()
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${L_LINKS})
  if(NOT L_BACKEND)
    set(MIREWORT_BELOW ${MIREWORT_BELOW} ${L_DIRS} PARENT_SCOPE)
  endif()
endfunction()

mirewort_layer(mirewort_math DIRS math LINKS m)
mirewort_layer(mirewort_io DIRS io LINKS mirewort_math)
mirewort_layer(mirewort_platform DIRS platform LINKS mirewort_io mirewort_sdl)
# The shared parts call their backend through the seam they declare (soundbackend.h, window.h, fetch.h,
# zip.h, watch.h); whatever links platform/ links the backend with it, without seeing its headers.
mirewort_layer(mirewort_platform_${MIREWORT_BACKEND} DIRS platform/${MIREWORT_BACKEND} BACKEND
  LINKS mirewort_platform mirewort_gl)
target_link_libraries(mirewort_platform INTERFACE $<LINK_ONLY:mirewort_platform_${MIREWORT_BACKEND}>)
mirewort_layer(mirewort_scene DIRS scene LINKS mirewort_platform mirewort_gl)
mirewort_layer(mirewort_anim DIRS anim LINKS mirewort_scene)
mirewort_layer(mirewort_render DIRS render LINKS mirewort_anim)
# The entry (app/main.cpp) is the program's own.
mirewort_layer(mirewort_app DIRS app EXCLUDE "/app/main\\.cpp$" LINKS mirewort_render)
