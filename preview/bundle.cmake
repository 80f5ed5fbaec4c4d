# Builds the preview page's C++ source: npm ci from the lock (into NPM_DIR, only when
# the lock changed), esbuild over src/main.js, and embed.js. cmake -P with NODE, NPM,
# SOURCE_DIR, NPM_DIR, BUNDLE, OUTPUT, HTML and STUB set.
#
# When a step fails (no registry and an empty npm cache, say) the stand-in source is
# written instead, with a warning: tolvex still builds, and --preview then says that it
# is unavailable.

function(fall_back why)
  message(WARNING "The --preview page cannot be built (${why}); tolvex is built without it")
  configure_file(${STUB} ${OUTPUT} COPYONLY)
  file(REMOVE ${HTML})
  file(TOUCH ${HTML})
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(STRIP "${out}" out)
    set(failed "${out}" PARENT_SCOPE)
  else()
    set(failed "" PARENT_SCOPE)
  endif()
endfunction()

file(SHA256 ${SOURCE_DIR}/package-lock.json lock_hash)
set(stamp ${NPM_DIR}/node_modules/.tolvex-lock-sha256)
set(installed_hash "")
if(EXISTS ${stamp})
  file(READ ${stamp} installed_hash)
endif()
if(NOT installed_hash STREQUAL lock_hash)
  file(MAKE_DIRECTORY ${NPM_DIR})
  file(COPY ${SOURCE_DIR}/package.json ${SOURCE_DIR}/package-lock.json DESTINATION ${NPM_DIR})
  message(STATUS "npm ci: three.js, esbuild and playwright-core for the preview page")
  execute_process(COMMAND ${NPM} ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${NPM_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(STRIP "${out}" out)
    fall_back("npm ci failed: ${out}")
    return()
  endif()
  file(WRITE ${stamp} ${lock_hash})
endif()

set(ENV{NODE_PATH} ${NPM_DIR}/node_modules)
run(${NODE} ${NPM_DIR}/node_modules/esbuild/bin/esbuild ${SOURCE_DIR}/src/main.js --bundle --minify
    --format=iife --target=es2020 --log-level=warning --outfile=${BUNDLE})
if(failed)
  fall_back("esbuild failed: ${failed}")
  return()
endif()
run(${NODE} ${SOURCE_DIR}/embed.js ${SOURCE_DIR}/page.html ${BUNDLE} ${OUTPUT} ${HTML})
if(failed)
  fall_back("embed.js failed: ${failed}")
  return()
endif()
