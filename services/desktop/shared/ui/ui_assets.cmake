# Embeds the UI kit's fonts and icons into hollvane_ui. A missing asset stops
# the configure step with the file it wanted: the kit cannot run without them.
set(_ui_gen ${HOLLVANE_GENERATED_DIR}/ui_assets)

set(_ui_font_dir /usr/share/fonts/truetype)
set(_ui_fonts
  "${_ui_font_dir}/manrope/Manrope-Medium.ttf=manrope-medium.ttf"
  "${_ui_font_dir}/manrope/Manrope-Bold.ttf=manrope-bold.ttf"
  # Glyphs Manrope lacks (warning sign, arrows, dingbats) come from here.
  "${_ui_font_dir}/noto/NotoSansSymbols2-Regular.ttf=symbols.ttf"
  # The vertical bar: Manrope's is the shape of its "l".
  "${_ui_font_dir}/noto/NotoSans-Regular.ttf=bar.ttf")

set(_ui_icon_dir ${CMAKE_SOURCE_DIR}/third_party/npm/node_modules/@material-design-icons/svg)
set(_ui_icons
  add apps arrow_back arrow_downward arrow_drop_down arrow_drop_up arrow_upward attach_file
  audio_file broken_image calendar_today check check_box check_box_outline_blank chevron_left
  chevron_right clear close cloud color_lens computer content_copy content_cut content_paste
  create_new_folder crop_square delete description desktop_windows download drag_indicator edit
  error expand_more face face_retouching_off fast_forward fast_rewind fiber_manual_record
  filter_none find_replace fit_screen folder folder_open forward fullscreen grid_view help
  help_outline history home image indeterminate_check_box info insert_drive_file lock_outline
  login logout menu minimize more_horiz more_vert movie music_note notifications palette pause
  person photo play_arrow print radio_button_checked radio_button_unchecked redo refresh remove
  replay reply reply_all save search send settings skip_next skip_previous south_east square stop
  storage text_snippet tonality undo upload video_file view_list visibility visibility_off
  volume_down volume_off volume_up warning zoom_in zoom_out)
# Icons whose drawing the set keeps under another style or name.
set(_ui_icon_source_lock_outline outlined/lock.svg)

function(_ui_copy_asset src dst out_var)
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "UI asset missing: ${src} (run scripts/setup.sh)")
  endif()
  configure_file("${src}" "${dst}" COPYONLY)
  set(${out_var} "${dst}" PARENT_SCOPE)
endfunction()

set(_ui_font_files "")
foreach(entry IN LISTS _ui_fonts)
  string(REPLACE "=" ";" pair "${entry}")
  list(GET pair 0 src)
  list(GET pair 1 name)
  _ui_copy_asset("${src}" "${_ui_gen}/fonts/${name}" out)
  list(APPEND _ui_font_files "${out}")
endforeach()

set(_ui_icon_files "")
foreach(name IN LISTS _ui_icons)
  if(DEFINED _ui_icon_source_${name})
    set(src "${_ui_icon_dir}/${_ui_icon_source_${name}}")
  else()
    set(src "${_ui_icon_dir}/filled/${name}.svg")
  endif()
  _ui_copy_asset("${src}" "${_ui_gen}/svg/${name}.svg" out)
  list(APPEND _ui_icon_files "${out}")
endforeach()

hollvane_embed(hollvane_ui ui_fonts ${_ui_font_files})
hollvane_embed(hollvane_ui ui_icons ${_ui_icon_files})

# The icons at the sizes the window draws them, rendered once by the build
# (the program renders an SVG only for other pixel scales).
add_executable(hollvane_icon_rasters ${CMAKE_SOURCE_DIR}/tools/icon_rasters.cpp)
target_link_libraries(hollvane_icon_rasters PRIVATE hollvane_adapters)
set(_ui_icon_rasters ${_ui_gen}/rasters/icon_rasters.bin)
add_custom_command(OUTPUT ${_ui_icon_rasters}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_ui_gen}/rasters
  COMMAND hollvane_icon_rasters ${_ui_icon_rasters} ${_ui_icon_files}
  DEPENDS hollvane_icon_rasters ${_ui_icon_files}
  COMMENT "Rendering the UI icons"
  VERBATIM)
hollvane_embed(hollvane_ui ui_icon_rasters ${_ui_icon_rasters})
