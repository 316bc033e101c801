# hollvane_embed(TARGET NAMESPACE FILES...)
# Turns asset files into byte arrays compiled into TARGET, with a generated
# header <NAMESPACE>_assets.h that lists them by file name:
#   std::span<const std::byte> hollvane::assets::<NAMESPACE>::Find(std::string_view name);
#   const std::vector<std::string_view>& Names();
function(hollvane_embed target ns)
  set(out_dir ${HOLLVANE_GENERATED_DIR}/hollvane/assets)
  set(out_cpp ${out_dir}/${ns}_assets.cpp)
  set(out_h ${out_dir}/${ns}_assets.h)
  add_custom_command(
    OUTPUT ${out_cpp} ${out_h}
    COMMAND ${CMAKE_COMMAND} -DNS=${ns} -DOUT_CPP=${out_cpp} -DOUT_H=${out_h}
            "-DFILES=${ARGN}" -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${ns} assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_cpp})
endfunction()
