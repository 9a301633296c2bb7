# Runs at install time (cmake/VelamarkInstall.cmake hands it the values): writes the launcher
# entry, which names the installed program by its full path, known only once the install prefix
# is (`cmake --install --prefix`), and installs it into the applications folder.
if(IS_ABSOLUTE "${VELAMARK_BINDIR}")
  set(program "${VELAMARK_BINDIR}/velamark")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${VELAMARK_BINDIR}/velamark")
endif()
# The Exec rules of desktop entries: a path with anything but letters, digits and "/._+-" is
# quoted, '"', '`', '$' and '\' take a backslash inside the quotes, then every backslash is
# doubled (the rule for string values) and '%' is written "%%".
if(NOT program MATCHES "^[A-Za-z0-9/._+-]+$")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(program "\"${program}\"")
endif()
set(VELAMARK_EXEC "${program}")
set(entry "${VELAMARK_STAGING}/${VELAMARK_APP_ID}.desktop")
configure_file("${VELAMARK_LAUNCHER_TEMPLATE}" "${entry}" @ONLY)
if(IS_ABSOLUTE "${VELAMARK_DATADIR}")
  set(applications "${VELAMARK_DATADIR}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${VELAMARK_DATADIR}/applications")
endif()
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${entry}")
