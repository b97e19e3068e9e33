# The LV2 bundle step, included at the top of the build so that the bundles
# and the test bundles are all made by it.
include(${CMAKE_CURRENT_LIST_DIR}/../page/page.cmake)
set(BROLT_LV2_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

# brolt_lv2_bundle(DIR BINARY [UI]): the description files of an LV2 bundle
# in DIR for the module file BINARY. With UI it also declares the editor,
# which only the Windows module has; the factory presets come from the
# editor's preset table. Every LV2 bundle is made by this step.
function(brolt_lv2_bundle dir binary)
    cmake_parse_arguments(ARG "UI" "" "" ${ARGN})
    set(BROLT_LV2_BINARY ${binary})
    set(BROLT_LV2_MINOR ${PROJECT_VERSION_MINOR})
    set(BROLT_LV2_MICRO ${PROJECT_VERSION_PATCH})
    set(BROLT_LV2_UI_DECLARATION "")
    set(BROLT_LV2_UI_LINK "")
    if(ARG_UI)
        set(BROLT_LV2_UI_DECLARATION "
<${BROLT_UI_URI}>
    a ui:WindowsUI ;
    ui:binary <${binary}> ;
    lv2:optionalFeature ui:parent , ui:touch , ui:idleInterface ;
    lv2:extensionData ui:idleInterface .
")
        set(BROLT_LV2_UI_LINK "    ui:ui <${BROLT_UI_URI}> ;")
    endif()
    brolt_write_lv2_presets(${dir} ${BROLT_PLUGIN_URI})
    configure_file(${BROLT_LV2_TEMPLATES}/manifest.ttl.in ${dir}/manifest.ttl @ONLY)
    configure_file(${BROLT_LV2_TEMPLATES}/wyrel-brolt.ttl.in ${dir}/wyrel-brolt.ttl @ONLY)
endfunction()

