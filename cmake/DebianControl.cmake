# debian_control_read(<file> <prefix>)
# Reads a Debian control file into variables of the caller's scope:
# <prefix>_PACKAGES lists the binary packages in order, and each field of
# a paragraph becomes <prefix>_<paragraph>_<Field>, where <paragraph> is
# SOURCE or the package's name, and <Field> the field's name with dashes as
# underscores (<prefix>_quintune_Depends). A value keeps its lines,
# joined by newlines, each continuation line without the one space that
# marks it as one: the form CPack takes a description in.
function(debian_control_read file prefix)
  file(READ ${file} text)
  # The package's fields follow the file: an edit configures again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  # Lines become list items; a semicolon stands in as a control character
  # until the values are set.
  string(ASCII 26 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(paragraph SOURCE)
  set(field)
  set(fields)
  set(packages)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#")
      continue()
    elseif(line STREQUAL "")
      set(field)
    elseif(line MATCHES "^[ \t](.*)$" AND field)
      set(var ${prefix}_${paragraph}_${field})
      set(${var} "${${var}}\n${CMAKE_MATCH_1}")
    elseif(line MATCHES "^([A-Za-z0-9-]+):[ \t]*(.*)$")
      string(REPLACE "-" "_" field "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      if(field STREQUAL "Package")
        set(paragraph "${value}")
        list(APPEND packages "${value}")
      endif()
      set(${prefix}_${paragraph}_${field} "${value}")
      list(APPEND fields ${prefix}_${paragraph}_${field})
    else()
      message(FATAL_ERROR "${file}: cannot read the line \"${line}\"")
    endif()
  endforeach()
  foreach(var IN LISTS fields)
    string(REPLACE "${semicolon}" ";" value "${${var}}")
    set(${var} "${value}" PARENT_SCOPE)
  endforeach()
  set(${prefix}_PACKAGES ${packages} PARENT_SCOPE)
endfunction()

# debian_control_relations(<value> <version> <out>)
# A relationship field as dpkg-gencontrol would fill it for a package of
# <version> with no substitution variables of its own: ${binary:Version}
# becomes <version>, and every other ${...} entry is left out (dpkg-shlibdeps
# fills the libraries in). Entries are joined by ", " on one line.
function(debian_control_relations value version out)
  string(REPLACE "\n" " " value "${value}")
  string(REPLACE "\${binary:Version}" "${version}" value "${value}")
  string(REPLACE "," ";" entries "${value}")
  set(kept)
  foreach(entry IN LISTS entries)
    string(STRIP "${entry}" entry)
    if(entry AND NOT entry MATCHES "\\\${")
      list(APPEND kept "${entry}")
    endif()
  endforeach()
  list(JOIN kept ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
