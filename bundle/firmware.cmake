# The firmware image the updater carries: version header "1014000A" (1.01,
# final, build 0, build character A) and the image in the simulated device's
# format, made at build time and laid into the bundles with the other
# resources.
if(TARGET kv30-mkimage)
  set(KV30_IMAGE_TOOL kv30-mkimage)
  set(KV30_IMAGE_TOOL_COMMAND kv30-mkimage)
elseif(TARGET kv30-sim)
  set(KV30_IMAGE_TOOL kv30-sim)
  set(KV30_IMAGE_TOOL_COMMAND kv30-sim mkimage)
endif()
if(KV30_IMAGE_TOOL)
  set(KV30_FIRMWARE_HEADER 1014000A)
  set(KV30_FIRMWARE_RESOURCE ${CMAKE_CURRENT_BINARY_DIR}/kv30_v101.bin)
  add_custom_command(OUTPUT ${KV30_FIRMWARE_RESOURCE}
    COMMAND ${KV30_IMAGE_TOOL_COMMAND} --header ${KV30_FIRMWARE_HEADER} -o ${KV30_FIRMWARE_RESOURCE}
    DEPENDS ${KV30_IMAGE_TOOL}
    COMMENT "Firmware resource kv30_v101.bin"
    VERBATIM)
  list(APPEND KV30_BUNDLE_RESOURCES ${KV30_FIRMWARE_RESOURCE})
endif()
