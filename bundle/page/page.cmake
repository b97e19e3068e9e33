# The editor page as it ships: its files, and brolt-build.js, written from
# the preset table and the project version.

set(BROLT_PAGE_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(BROLT_PAGE_FILES index.html page.css news.js editor.js)
set(BROLT_PRESET_TABLE ${BROLT_PAGE_SOURCE}/presets.json)
# The preset values, in the order of the plug-in's controls (and LV2 port symbols).
set(BROLT_PRESET_KEYS drive tone heat mix volume)
set(BROLT_PRESET_MAXIMA 100 100 100 100 200)

# Reads the preset table, checks it, and sets in the caller's scope:
# BROLT_PRESETS_JSON (the array as JSON text) and BROLT_PRESET_COUNT.
function(brolt_read_presets)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BROLT_PRESET_TABLE})
    file(READ ${BROLT_PRESET_TABLE} table)
    string(JSON presets ERROR_VARIABLE error GET "${table}" presets)
    if(error)
        message(FATAL_ERROR "${BROLT_PRESET_TABLE}: ${error}")
    endif()
    string(JSON count LENGTH "${presets}")
    if(count EQUAL 0)
        message(FATAL_ERROR "${BROLT_PRESET_TABLE}: no presets")
    endif()
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(JSON id GET "${presets}" ${i} id)
        string(JSON name GET "${presets}" ${i} name)
        if(NOT id MATCHES "^[a-z0-9-]+$" OR name MATCHES "[\"\\\\]" OR name STREQUAL "")
            message(FATAL_ERROR "${BROLT_PRESET_TABLE}: preset ${i} needs an id of a-z, 0-9 and - and a plain name")
        endif()
        foreach(key maximum IN ZIP_LISTS BROLT_PRESET_KEYS BROLT_PRESET_MAXIMA)
            string(JSON value ERROR_VARIABLE error GET "${presets}" ${i} values ${key})
            if(error OR NOT value MATCHES "^[0-9]+(\\.[0-9]+)?$" OR value GREATER maximum)
                message(FATAL_ERROR "${BROLT_PRESET_TABLE}: preset ${id}: ${key} must be a number from 0 to ${maximum}")
            endif()
        endforeach()
    endforeach()
    set(BROLT_PRESETS_JSON "${presets}" PARENT_SCOPE)
    set(BROLT_PRESET_COUNT ${count} PARENT_SCOPE)
endfunction()

# Writes TEXT to PATH exactly as it is (preset names may hold "@" or runs
# of spaces), and only when it differs, so an unchanged file keeps its time.
function(brolt_write_text path text)
    if(EXISTS ${path})
        file(READ ${path} old)
        if(old STREQUAL text)
            return()
        endif()
    endif()
    file(WRITE ${path} "${text}")
endfunction()

# brolt_stage_page(DIR): the page files and brolt-build.js into DIR.
function(brolt_stage_page dir)
    brolt_read_presets()
    # One line: JSON strings hold no raw line break, so only the layout goes.
    string(REGEX REPLACE "\n[ \t]*" "" presets "${BROLT_PRESETS_JSON}")
    brolt_write_text(${dir}/brolt-build.js
"// Written by the build: the product version and the factory presets.
window.BROLT_BUILD = {\"version\": \"${PROJECT_VERSION}\", \"presets\": ${presets}};
")
    foreach(f ${BROLT_PAGE_FILES})
        configure_file(${BROLT_PAGE_SOURCE}/${f} ${dir}/${f} COPYONLY)
    endforeach()
endfunction()

# brolt_write_lv2_presets(BUNDLE PLUGIN_URI): presets.ttl with one pset:Preset
# per table entry, and BROLT_LV2_PRESET_MANIFEST, their manifest entries.
function(brolt_write_lv2_presets bundle plugin)
    brolt_read_presets()
    math(EXPR last "${BROLT_PRESET_COUNT} - 1")
    set(ttl "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
")
    set(manifest "")
    foreach(i RANGE ${last})
        string(JSON id GET "${BROLT_PRESETS_JSON}" ${i} id)
        string(JSON name GET "${BROLT_PRESETS_JSON}" ${i} name)
        set(uri "${plugin}/presets#${id}")
        set(ports "")
        set(separator "")
        foreach(key ${BROLT_PRESET_KEYS})
            string(JSON value GET "${BROLT_PRESETS_JSON}" ${i} values ${key})
            if(NOT value MATCHES "\\.")
                string(APPEND value ".0")
            endif()
            string(APPEND ports "${separator}[\n        lv2:symbol \"${key}\" ;\n        pset:value ${value}\n    ]")
            set(separator " , ")
        endforeach()
        string(APPEND ttl "
<${uri}>
    a pset:Preset ;
    lv2:appliesTo <${plugin}> ;
    rdfs:label \"${name}\" ;
    lv2:port ${ports} .
")
        string(APPEND manifest "
<${uri}>
    a <http://lv2plug.in/ns/ext/presets#Preset> ;
    lv2:appliesTo <${plugin}> ;
    rdfs:label \"${name}\" ;
    rdfs:seeAlso <presets.ttl> .
")
    endforeach()
    brolt_write_text(${bundle}/presets.ttl "${ttl}")
    set(BROLT_LV2_PRESET_MANIFEST "${manifest}" PARENT_SCOPE)
endfunction()
