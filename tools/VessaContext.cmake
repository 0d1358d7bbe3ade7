# vessa_generate_context(<target> CONFIG <conf.json> PAGES <page folder>
#                        [FUNCTION <name>] [HEADER <file name>]
#                        [UPDATER_ENDPOINT <url>] [VERSION <version>] UPDATER_PUBKEY <base64>
#                        [ICON_PNGS <size>=<path> ...])
#
# Creates the static library <target> holding the build-time context of a vessa application:
# identity, windows, policy and script hash sources, the page files (Brotli), the window icon,
# updater settings and the permission set. Its public header <HEADER> (default <target>.h)
# declares `const vessa::Context& <FUNCTION>();` (default: the target name). VERSION replaces
# the configuration's version.
# The context is regenerated whenever the configuration, any page file or the generator changes;
# a page file added or removed is noticed at the next build (CONFIGURE_DEPENDS).
function(vessa_generate_context target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "CONFIG;PAGES;FUNCTION;HEADER;UPDATER_ENDPOINT;UPDATER_PUBKEY;VERSION" "ICON_PNGS")
  if(NOT arg_CONFIG OR NOT arg_PAGES)
    message(FATAL_ERROR "vessa_generate_context(${target}): CONFIG and PAGES are required")
  endif()
  if(NOT arg_FUNCTION)
    set(arg_FUNCTION "${target}")
  endif()
  if(NOT arg_HEADER)
    set(arg_HEADER "${target}.h")
  endif()
  get_filename_component(config "${arg_CONFIG}" ABSOLUTE)
  get_filename_component(pages "${arg_PAGES}" ABSOLUTE)

  file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${pages}/*")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  set(out_cpp "${out_dir}/${target}.cpp")
  set(out_header "${out_dir}/include/${arg_HEADER}")

  set(extra_args)
  if(arg_UPDATER_ENDPOINT)
    list(APPEND extra_args --updater-endpoint "${arg_UPDATER_ENDPOINT}")
  endif()
  if(arg_VERSION)
    list(APPEND extra_args --version "${arg_VERSION}")
  endif()
  set(png_outputs)
  foreach(png IN LISTS arg_ICON_PNGS)
    list(APPEND extra_args --icon-png "${png}")
    string(REGEX REPLACE "^[0-9]+=" "" png_path "${png}")
    list(APPEND png_outputs "${png_path}")
  endforeach()

  add_custom_command(
    OUTPUT "${out_cpp}" "${out_header}" ${png_outputs}
    COMMAND vessa_context_gen --config "${config}" --pages "${pages}" --out-cpp "${out_cpp}"
            --out-header "${out_header}" --function "${arg_FUNCTION}"
            --updater-pubkey "${arg_UPDATER_PUBKEY}" ${extra_args}
    DEPENDS vessa_context_gen "${config}" ${page_files}
    COMMENT "Generating the build-time context ${target} (page files, hashes, icon)"
    VERBATIM)

  add_library(${target} STATIC "${out_cpp}")
  target_include_directories(${target} PUBLIC "${out_dir}/include")
  target_link_libraries(${target} PUBLIC vessa::core)
  quillmere_strict(${target})
endfunction()
