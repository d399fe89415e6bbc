# Run by cpack on the staged installation before it is packed (CPACK_PRE_BUILD_SCRIPTS): what the
# Debian package holds besides what `cmake --install` puts anywhere. The programs stripped as dh_strip
# strips them, the copyright file in Debian's machine-readable format, the changelog made from
# CHANGELOG.md and signed by the package's maintainer, and lintian's overrides. Done here rather than at
# install time so that `cpack -D CPACK_DEBIAN_PACKAGE_MAINTAINER=...` signs the changelog too.
# Another generator's package (cpack -G TGZ) gets the installation as it is.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include("${CPACK_MIREWORT_SOURCE_DIR}/packaging/changelog.cmake")
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")

# The licence of each library a program may link, by its soname. A library missing here stops the
# package, so the copyright file never leaves one out.
set(licence_libSDL2-2.0.so.0 "SDL2 (Zlib)")
set(licence_libmpg123.so.0 "libmpg123 (LGPL-2.1)")
set(licence_libmp3lame.so.0 "LAME (LGPL-2+)")
set(licence_libfreetype.so.6 "FreeType (FTL or GPL-2+)")
set(licence_libdeflate.so.0 "libdeflate (Expat)")
set(licence_libpng16.so.16 "libpng (libpng-2.0)")
set(licence_libspng.so.0 "libspng (BSD-2-clause)")
set(licence_libtinygltf.so.2d "tinygltf (Expat)")
set(licence_libstb.so.0 "stb (public domain or Expat)")
set(licence_libassimp.so.5 "the Open Asset Import Library (BSD-3-clause)")
set(licence_libz.so.1 "zlib (Zlib)")
set(licence_libzip.so.4 "libzip (BSD-3-clause)")
set(licence_libOpenGL.so.0 "libglvnd (MIT)")
set(licence_libGLX.so.0 "libglvnd (MIT)")
set(licence_libGL.so.1 "libglvnd (MIT)")
set(licence_libGLU.so.1 "GLU (SGI-B-2.0)")
set(licence_libstdc++.so.6 "the GCC runtime (GPL-3+ with the GCC Runtime Library Exception)")
set(licence_libgcc_s.so.1 "the GCC runtime (GPL-3+ with the GCC Runtime Library Exception)")
set(licence_libc.so.6 "the GNU C Library (LGPL-2.1+)")
set(licence_libm.so.6 "the GNU C Library (LGPL-2.1+)")
# A sanitizer build's (MIREWORT_SANITIZE, MIREWORT_TSAN), which is for testing, not for shipping.
set(licence_libasan.so.8 "GCC's sanitizer runtimes (NCSA)")
set(licence_libubsan.so.1 "GCC's sanitizer runtimes (NCSA)")
set(licence_libtsan.so.2 "GCC's sanitizer runtimes (NCSA)")

file(GLOB programs "${root}/bin/*")
list(SORT programs)
set(linked "")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_MIREWORT_STRIP}" --remove-section=.comment --remove-section=.note "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
  execute_process(COMMAND "${CPACK_MIREWORT_READELF}" -d "${program}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "readelf failed on ${program}")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^\n]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]$" "\\1" soname "${entry}")
    if(NOT DEFINED licence_${soname})
      message(FATAL_ERROR "${program} links ${soname}: name its licence in packaging/debian.cmake")
    endif()
    list(APPEND linked "${licence_${soname}}")
  endforeach()
endforeach()
list(REMOVE_DUPLICATES linked)
list(JOIN linked ", " linked)

# A text as the lines of a field's continuation: each indented by one space, an empty one as " .".
function(continuation text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

file(READ "${CPACK_MIREWORT_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()
set(holders "${CMAKE_MATCH_1}")
string(FIND "${licence}" "Permission is hereby granted" from)
if(from LESS 0)
  message(FATAL_ERROR "LICENSE is not the MIT licence's text")
endif()
string(SUBSTRING "${licence}" ${from} -1 terms)
continuation("${terms}" terms)

changelog_fold("The programs are linked with these libraries, each installed from its own Debian package with its own copyright file: ${linked}." "" "" comment)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mirewort
Comment:
${comment}

Files: *
Copyright: ${holders}
License: Expat
Comment: The MIT licence, as in LICENSE.

License: Expat
${terms}
")
file(WRITE "${doc}/copyright" "${copyright}")

changelog_debian("${CPACK_MIREWORT_SOURCE_DIR}/CHANGELOG.md" "${CPACK_PACKAGE_NAME}" "${CPACK_PACKAGE_VERSION}"
                 "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" changes)
# A native package (its version has no Debian revision), so the changelog is changelog.gz.
file(WRITE "${doc}/changelog" "${changes}")
execute_process(COMMAND gzip -9nf "${doc}/changelog" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on the changelog")
endif()

# Copied, not file(INSTALL)ed: cpack's DESTDIR is still set and would be put in front of the path.
configure_file("${CPACK_MIREWORT_SOURCE_DIR}/packaging/lintian-overrides"
               "${root}/share/lintian/overrides/${CPACK_PACKAGE_NAME}" COPYONLY)
