# Run by `cmake --install`: writes Kelvane's desktop entry naming the installed program
# (the desktop need not have the prefix's bin/ on its PATH) and lists it in
# install_manifest.txt; then makes the folder's handler cache again, so that
# taviromac2:// links reach Kelvane. Not into a DESTDIR: a package does that when it is
# installed. Set before: KELVANE_DESKTOP_IN, KELVANE_BINDIR, KELVANE_DATADIR.
set(_folder "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${KELVANE_DATADIR}/applications")
set(_entry "${_folder}/kelvane.desktop")

# Exec's quoting: inside double quotes \ " ` $ take a backslash, then the string's own
# escaping doubles every backslash; a % is doubled.
set(_exec "${CMAKE_INSTALL_PREFIX}/${KELVANE_BINDIR}/Kelvane")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
foreach(_c "\"" "`" "$")
  string(REPLACE "${_c}" "\\${_c}" _exec "${_exec}")
endforeach()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(KELVANE_EXEC "\"${_exec}\"")

message(STATUS "Installing: ${_entry}")
configure_file("${KELVANE_DESKTOP_IN}" "${_entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_entry}")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(_update update-desktop-database)
  if(_update)
    execute_process(COMMAND "${_update}" "${_folder}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(WARNING "update-desktop-database ${_folder} failed (${_rc}): taviromac2:// links may not open Kelvane")
    endif()
  else()
    message(WARNING "update-desktop-database (package desktop-file-utils) not found: "
                    "taviromac2:// links open Kelvane once it has run on ${_folder}")
  endif()
endif()
