# Run by the build for each page of docs/man/: the title line's date and source become the release's
# date and "mirewort VERSION", so every page names the version the programs print.
# Set before it: IN, OUT, VERSION, DATE.
file(READ "${IN}" page)
if(NOT page MATCHES "^\\.TH [^ \n]+ [1-9] \"[^\"\n]*\" \"mirewort[^\"\n]*\"")
  message(FATAL_ERROR "${IN}: the first line must be .TH NAME SECTION \"\" \"mirewort\" ...")
endif()
string(REGEX REPLACE "^(\\.TH [^ \n]+ [1-9]) \"[^\"\n]*\" \"mirewort[^\"\n]*\"" "\\1 \"${DATE}\" \"mirewort ${VERSION}\"" page "${page}")
file(WRITE "${OUT}" "${page}")
