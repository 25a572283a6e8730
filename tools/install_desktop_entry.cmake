# Install step: writes kestrin.desktop with Exec naming the installed program by its full path
# under the prefix of this install, quoted as the desktop entry format requires, and installs it.
# Run by cmake --install with KESTRIN_DESKTOP_TEMPLATE, KESTRIN_DESKTOP_OUTPUT, KESTRIN_BINDIR and
# KESTRIN_DATADIR set.

if(IS_ABSOLUTE "${KESTRIN_BINDIR}")
  set(program "${KESTRIN_BINDIR}/kestrin")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${KESTRIN_BINDIR}/kestrin")
endif()
if(IS_ABSOLUTE "${KESTRIN_DATADIR}")
  set(applications "${KESTRIN_DATADIR}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${KESTRIN_DATADIR}/applications")
endif()

if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "kestrin.desktop: the program path '${program}' holds a control character, "
    "which a desktop entry cannot name")
endif()

# A path of plain characters goes in as it is. Anything else is put in double quotes, with '"',
# '`', '$' and '\' escaped by a backslash; each backslash is then doubled again, because the whole
# value is itself an escaped string. '%' starts a field code and is always doubled.
if(program MATCHES "^[A-Za-z0-9/._+,:=@-]+$")
  set(exec "${program}")
else()
  set(exec "${program}")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\\\"" exec "${exec}")
  string(REPLACE "`" "\\\\`" exec "${exec}")
  string(REPLACE "$" "\\\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")

set(KESTRIN_EXEC "${exec}")
# One file per destination: installs of one build to two places at once (a package being made
# while the build is installed) must not write each other's entry.
string(MD5 destination "$ENV{DESTDIR}${applications}")
set(entry "${KESTRIN_DESKTOP_OUTPUT}.${destination}")
configure_file("${KESTRIN_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${applications}" TYPE FILE RENAME kestrin.desktop FILES "${entry}")
