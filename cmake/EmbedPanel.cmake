# brevanta_embed_panel(OUT): the rule that embeds the panel's files at build time into OUT, a C++
# source behind brevanta::panelFiles(): every file under web/panel (adding or removing one re-runs
# the glob), and the font "fonts/Inter.woff2", made from Debian's Inter variable font.
find_program(WOFF2_COMPRESS woff2_compress REQUIRED)
set(BREVANTA_INTER_FONT /usr/share/fonts/truetype/inter-vf/Inter-roman.var.ttf
    CACHE FILEPATH "the Inter variable font (upright, weights 100 to 900) the panel is shown in")

function(brevanta_embed_panel out)
  file(GLOB_RECURSE panelSources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/panel/*)
  set(fontRoot ${CMAKE_CURRENT_BINARY_DIR}/generated/panel-font)
  set(font ${fontRoot}/fonts/Inter.woff2)
  add_custom_command(
    OUTPUT ${font}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fontRoot}/fonts
    COMMAND ${CMAKE_COMMAND} -E copy ${BREVANTA_INTER_FONT} ${fontRoot}/fonts/Inter.ttf
    COMMAND ${WOFF2_COMPRESS} ${fontRoot}/fonts/Inter.ttf
    COMMAND ${CMAKE_COMMAND} -E rm ${fontRoot}/fonts/Inter.ttf
    DEPENDS ${BREVANTA_INTER_FONT}
    COMMENT "Compressing the Inter font to WOFF2"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} "-DROOTS=${PROJECT_SOURCE_DIR}/web/panel|${fontRoot}" -DOUT=${out} -P
            ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${panelSources} ${font} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding the panel"
    VERBATIM)
endfunction()
