# The pages (web/) are bundled by web/build.mjs with esbuild and compiled into `target` as a
# generated C++ source holding the four assets and the script's hash. The bundle is rebuilt
# whenever a file under web/src, the build script or the lock file changes.
function(velamark_embed_pages target)
  set(web ${PROJECT_SOURCE_DIR}/web)
  find_program(VELAMARK_NODE NAMES node nodejs)
  if(NOT VELAMARK_NODE)
    message(FATAL_ERROR
      "Node.js was not found: it builds the pages. Run scripts/install.sh to install it.")
  endif()
  if(NOT EXISTS ${web}/node_modules/esbuild/package.json)
    message(FATAL_ERROR
      "esbuild was not found in web/node_modules: it builds the pages. "
      "Run scripts/install.sh (it runs 'npm ci' in web/).")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web}/src/*)
  set(out ${CMAKE_BINARY_DIR}/web)
  set(generated ${out}/embedded_assets.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${VELAMARK_NODE} ${web}/build.mjs --outdir ${out}/dist --cpp ${generated}
    # The build rewrites only what changed; touching keeps the output newer than its inputs.
    COMMAND ${CMAKE_COMMAND} -E touch ${generated}
    DEPENDS ${sources} ${web}/build.mjs ${web}/package-lock.json
    WORKING_DIRECTORY ${web}
    COMMENT "Building the pages"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
