# brevanta_embed_panel(OUT): the rule that embeds every file under web/panel at build time into
# OUT, a C++ source behind brevanta::panelFiles(); adding or removing a file re-runs the glob.
function(brevanta_embed_panel out)
  file(GLOB_RECURSE panelSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/panel/*)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}/web/panel -DOUT=${out} -P
            ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${panelSources} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding web/panel"
    VERBATIM)
endfunction()
