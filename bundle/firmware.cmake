# The firmware image the updater carries: version header "1014000A" (1.01,
# final, build 0, build character A) and the image in the simulated device's
# format, made at build time into the application bundle's resources.
if(TARGET kv30-mkimage)
  set(KV30_IMAGE_TOOL kv30-mkimage)
  set(KV30_IMAGE_TOOL_COMMAND kv30-mkimage)
elseif(TARGET kv30-sim)
  set(KV30_IMAGE_TOOL kv30-sim)
  set(KV30_IMAGE_TOOL_COMMAND kv30-sim mkimage)
endif()
if(KV30_IMAGE_TOOL)
  set(KV30_FIRMWARE_HEADER 1014000A)
  set(KV30_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/FWUpdater.app/Contents/Resources)
  set(KV30_FIRMWARE_RESOURCE ${KV30_FIRMWARE_DIR}/kv30_v101.bin)
  add_custom_command(OUTPUT ${KV30_FIRMWARE_RESOURCE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KV30_FIRMWARE_DIR}
    COMMAND ${KV30_IMAGE_TOOL_COMMAND} --header ${KV30_FIRMWARE_HEADER} -o ${KV30_FIRMWARE_RESOURCE}
    DEPENDS ${KV30_IMAGE_TOOL}
    COMMENT "Firmware resource kv30_v101.bin"
    VERBATIM)
  add_custom_target(kv30_firmware_resource ALL DEPENDS ${KV30_FIRMWARE_RESOURCE})
  if(TARGET FWUpdater)
    add_dependencies(FWUpdater kv30_firmware_resource)
  endif()
endif()
