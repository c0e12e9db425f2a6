# fw_embed_assets(<target> DIRECTORY <dir> SYMBOL <name> [QUALITY <0-11>])
#
# Compiles every file below <dir> into <target> as an asset table (framework/assets.hpp), and
# puts a header "<name>.hpp" on <target>'s include path that declares
#   const fw::AssetTable& <name>();
# <name> may be qualified ("ns::name"; the header is then "ns__name.hpp"). The table is rebuilt
# when a file below <dir> changes, appears or disappears.
#
# The generator is built with the project's own compiler, so a cross build needs a host build of
# tools/embed_assets.cpp instead.

include_guard(GLOBAL)

set(_FW_EMBED_ASSETS_TOOL_SOURCE "${CMAKE_CURRENT_LIST_DIR}/../tools/embed_assets.cpp")

function(_fw_embed_assets_tool)
  if(TARGET fw_embed_assets_tool)
    return()
  endif()
  find_package(Threads REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(FW_BROTLIENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
  add_executable(fw_embed_assets_tool "${_FW_EMBED_ASSETS_TOOL_SOURCE}")
  target_compile_features(fw_embed_assets_tool PRIVATE cxx_std_20)
  target_link_libraries(fw_embed_assets_tool PRIVATE PkgConfig::FW_BROTLIENC Threads::Threads)
endfunction()

function(fw_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;SYMBOL;QUALITY" "")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "fw_embed_assets: unexpected arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "fw_embed_assets: \"${target}\" is not a target")
  endif()
  if(NOT arg_DIRECTORY OR NOT arg_SYMBOL)
    message(FATAL_ERROR "fw_embed_assets(${target}): DIRECTORY and SYMBOL are required")
  endif()
  get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR
      "fw_embed_assets(${target}): the folder \"${dir}\" does not exist.\n"
      "The interface must be built first: its build output is compiled into ${target}. "
      "Build it, or point the build at another folder, then configure again.")
  endif()
  set(quality_args)
  if(DEFINED arg_QUALITY)
    set(quality_args --quality "${arg_QUALITY}")
  endif()

  _fw_embed_assets_tool()

  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  list(SORT files)
  string(MAKE_C_IDENTIFIER "${arg_SYMBOL}" stem)
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/fw_embedded/${stem}")
  set(cpp "${out_dir}/${stem}.cpp")
  set(hpp "${out_dir}/${stem}.hpp")

  # Depending on the files alone misses a removed file (nothing is newer then); the list changes
  # in that case, and is rewritten only when it does.
  list(JOIN files "\n" listing)
  set(old_listing)
  if(EXISTS "${out_dir}/files.txt")
    file(READ "${out_dir}/files.txt" old_listing)
  endif()
  if(NOT old_listing STREQUAL listing)
    file(WRITE "${out_dir}/files.txt" "${listing}")
  endif()

  add_custom_command(
    OUTPUT "${cpp}" "${hpp}"
    COMMAND fw_embed_assets_tool --dir "${dir}" --symbol "${arg_SYMBOL}" --cpp "${cpp}"
            --hpp "${hpp}" ${quality_args}
    DEPENDS fw_embed_assets_tool "${out_dir}/files.txt" ${files}
    COMMENT "Embedding ${dir} as ${arg_SYMBOL}"
    VERBATIM)
  target_sources(${target} PRIVATE "${cpp}" "${hpp}")
  target_include_directories(${target} PUBLIC "${out_dir}")
endfunction()
