# brolt_make_lv2_bundle(DIR): the LV2 bundle's description files in DIR: the
# manifest, the plug-in description and the factory presets of the editor's
# preset table. The caller sets the BROLT_LV2_UI_* texts (empty: no editor).
include(${CMAKE_CURRENT_LIST_DIR}/../page/page.cmake)
set(BROLT_LV2_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(brolt_make_lv2_bundle dir)
    brolt_write_lv2_presets(${dir} ${BROLT_PLUGIN_URI})
    configure_file(${BROLT_LV2_TEMPLATES}/manifest.ttl.in ${dir}/manifest.ttl @ONLY)
    configure_file(${BROLT_LV2_TEMPLATES}/wyrel-brolt.ttl.in ${dir}/wyrel-brolt.ttl @ONLY)
endfunction()
