# Compiles the migration texts (NNNN_name.sql beside this file) into a generated header, byte for
# byte: their checksums are recorded in every installed database, so the executable must carry
# exactly the files' bytes. The files stay the one source that the interface's tests read too.
#
# Produces ${CMAKE_CURRENT_BINARY_DIR}/generated/quorbis_migration_texts.hpp, on the storage library's
# include path; editing a file re-runs the configuration.

file(GLOB _quorbis_migration_files "${CMAKE_CURRENT_LIST_DIR}/*.sql")
list(SORT _quorbis_migration_files)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_quorbis_migration_files} "${CMAKE_CURRENT_LIST_DIR}")

set(_quorbis_arrays "")
set(_quorbis_entries "")
set(_quorbis_count 0)
foreach(_file IN LISTS _quorbis_migration_files)
  get_filename_component(_name "${_file}" NAME)
  if(NOT _name MATCHES "^([0-9]+)_[a-z0-9_]+\\.sql$")
    message(FATAL_ERROR "migration file ${_name} is not named NNNN_name.sql")
  endif()
  math(EXPR _version "${CMAKE_MATCH_1}")
  file(READ "${_file}" _hex HEX)
  if(_hex STREQUAL "")
    message(FATAL_ERROR "migration file ${_name} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  string(APPEND _quorbis_arrays "inline constexpr char kText${_version}[] = {${_bytes}};\n")
  string(APPEND _quorbis_entries
    "    MigrationText{${_version}, \"${_name}\", {kText${_version}, sizeof(kText${_version})}},\n")
  math(EXPR _quorbis_count "${_quorbis_count} + 1")
endforeach()

set(_quorbis_header "// Generated from native/src/storage/migrations/*.sql; do not edit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorbis::storage::embedded {

struct MigrationText {
  std::int64_t version;
  std::string_view file_name;
  std::string_view sql;
};

${_quorbis_arrays}
inline constexpr std::array<MigrationText, ${_quorbis_count}> kMigrationTexts = {
${_quorbis_entries}};

}  // namespace quorbis::storage::embedded
")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/generated/quorbis_migration_texts.hpp.in" "${_quorbis_header}")
configure_file("${CMAKE_CURRENT_BINARY_DIR}/generated/quorbis_migration_texts.hpp.in"
  "${CMAKE_CURRENT_BINARY_DIR}/generated/quorbis_migration_texts.hpp" COPYONLY)
