# Run at install time: writes the desktop entry with the prefix the installation is made under, which
# `cmake --install --prefix` and cpack give only then. Set before it: mirewort_bindir, mirewort_datadir
# (relative to the prefix or absolute), mirewort_desktop_in and mirewort_scratch (a build folder).
foreach(dir bindir datadir)
  if(IS_ABSOLUTE "${mirewort_${dir}}")
    set(${dir} "${mirewort_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${mirewort_${dir}}")
  endif()
endforeach()
set(program "${bindir}/mirewort")
set(show "${datadir}/mirewort/show")

# A string value escapes '\' (and the line ends that a path cannot hold here).
function(desktopstring out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()
# An Exec argument is quoted, with '"', '`', '$' and '\' escaped inside the quotes and then as a
# string; a '%' is doubled so it is not taken for a field code.
function(execarg out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "`" "\\`" value "${value}")
  string(REPLACE "$" "\\$" value "${value}")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

execarg(a "${program}")
execarg(b "${show}")
set(exec "${a} ${b}")
desktopstring(tryexec "${program}")
# The show's folder is its working directory too, for a mirewort that reads the working directory.
desktopstring(path "${show}")

# One scratch folder for each prefix and staging folder, so installs at once do not share a file.
string(MD5 key "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(made "${mirewort_scratch}/desktop-${key}/mirewort.desktop")
configure_file("${mirewort_desktop_in}" "${made}" @ONLY)
file(INSTALL "${made}" DESTINATION "${datadir}/applications")
