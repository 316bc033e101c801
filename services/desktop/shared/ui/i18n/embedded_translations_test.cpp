/*
 * Checks the real embedded tables against the key list below and against exact texts. The fixture
 * parses the tables once and the tests read that shared catalog, except the last, which goes
 * through the process-wide look-up. The first test proves that each language has exactly the keys
 * of kInventory; later ones walk the same array to compare plural forms, placeholders and stray
 * Latin words. The remaining tests pin texts for chosen counts, separators and dates, so rewording
 * one of those means changing its expectation too.
 */
#include "services/desktop/shared/ui/i18n/embedded_translations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <utility>

namespace hollvane::ui {
namespace {

// Every key a screen looks up, in byte order; each table holds exactly these.
const char* const kInventory[] = {
    "about_photo", "account_button", "account_checking", "account_confirmed", "account_delete_unknown",
    "account_deleting", "account_edit_signature", "account_expired", "account_guest", "account_guest_text",
    "account_locked_here", "account_none", "account_not_deleted", "account_not_kept", "account_offline",
    "account_profile", "account_protection_kept", "account_ready", "account_request_failed", "account_retry",
    "account_revoking", "account_security", "account_security_access", "account_security_back",
    "account_security_danger", "account_security_fingerprint", "account_security_fingerprint_detail",
    "account_security_keys", "account_security_offline", "account_security_rotate_keys",
    "account_security_rotate_keys_detail", "account_security_sessions_detail",
    "account_security_start_detail", "account_security_status_locked", "account_security_summary",
    "account_security_words_detail", "account_service_busy", "account_signature_local", "account_signed_in",
    "account_title",
    "account_unavailable", "account_unlock_banner_title", "account_unlock_dialog_hint", "add_album",
    "add_person", "album_actions", "album_folder_missing", "album_found", "album_found_at", "album_title",
    "album_title_required", "albums_found", "albums_heading", "albums_load_failed", "assign_person",
    "assigned_to_similar",
    "attach", "attempt_cancelled", "attempt_check", "attempt_checking", "attempt_checking_title",
    "attempt_conflict", "attempt_conflict_title", "attempt_expired", "attempt_expired_title", "attempt_later",
    "attempt_offline", "attempt_offline_title", "attempt_pending", "attempt_pending_title", "attempt_rate",
    "attempt_rate_title", "attempt_reconciling", "attempt_reconciling_title", "attempt_refreshed",
    "attempt_refreshed_title", "attempt_restart", "attempt_retry_save", "attempt_save_error",
    "attempt_save_error_title", "attempt_sending", "attempt_sending_title", "back",
    "backup_already_running", "backup_auth_browser_opened", "backup_auth_failed", "backup_auth_success",
    "backup_auto_active_detail",
    "backup_auto_active_title", "backup_auto_no_cloud_detail", "backup_auto_no_cloud_title",
    "backup_auto_running_detail", "backup_auto_running_title", "backup_back_to_settings", "backup_cancel",
    "backup_client_id_missing", "backup_connected_badge", "backup_copy_unreadable", "backup_dropbox_key_missing",
    "backup_file_changed", "backup_google_client_changed", "backup_google_client_changed_fmt",
    "backup_keys_changed_elsewhere", "backup_keys_required", "backup_last_failed_fmt", "backup_last_failed_title",
    "backup_last_finished_fmt",
    "backup_last_run_interrupted", "backup_markup_count_fmt",
    "backup_media_count_fmt", "backup_modal_close_btn", "backup_nav_subtitle", "backup_nav_title",
    "backup_no_space",
    "backup_operation_failed", "backup_other_account", "backup_other_account_both",
    "backup_other_account_confirm_btn", "backup_other_account_confirm_files", "backup_other_account_confirm_text",
    "backup_other_account_confirm_title",
    "backup_other_account_detail", "backup_other_account_found", "backup_other_account_keys_unconfirmed",
    "backup_other_account_replace_btn", "backup_other_account_saved", "backup_other_account_storage",
    "backup_permission_denied",
    "backup_pro_teaser_compact_desc", "backup_progress_cancel", "backup_progress_step_manifest",
    "backup_progress_step_manifest_both", "backup_progress_step_manifest_dropbox", "backup_progress_step_scan",
    "backup_progress_step_snapshot",
    "backup_progress_step_upload", "backup_progress_title", "backup_provider_connect_btn",
    "backup_provider_connected_status", "backup_provider_connecting", "backup_provider_disconnect_btn",
    "backup_provider_dropbox", "backup_provider_dropbox_desc", "backup_provider_gdrive",
    "backup_provider_gdrive_desc", "backup_provider_refused", "backup_provider_unavailable",
    "backup_providers_section_title", "backup_rate_limited", "backup_replication_backfill_failed",
    "backup_replication_pending", "backup_replication_pending_detail", "backup_replication_retry",
    "backup_restore_btn",
    "backup_restore_no_space_fmt",
    "backup_rollback_error",
    "backup_run_btn",
    "backup_snapshot_damaged",
    "backup_snapshot_too_large_fmt",
    "backup_storage_full",
    "backup_toast_success",
    "backup_toast_unreadable",
    "backup_unreachable",
    "bad_date",
    "birthplace", "born", "btn_back", "cancel", "cancel_search", "change_password", "change_password_confirm",
    "change_password_continue", "change_password_current_text", "change_password_done",
    "change_password_done_detail", "change_password_new", "change_password_repeat", "change_password_text",
    "change_password_title", "changelog", "check_updates_setting", "choose_album", "choose_album_folder",
    "choose_folder", "clear_name", "close", "confirm_guess", "confirmed_tooltip", "date", "date_hint",
    "decimal_separator", "delete", "delete_account", "delete_account_backups", "delete_account_current_text",
    "delete_account_done",
    "delete_account_done_detail", "delete_account_keyring", "delete_account_send", "delete_account_title",
    "delete_account_warning", "delete_failed", "delete_from_album", "delete_missing",
    "delete_missing_in_album", "delete_missing_photo", "delete_person", "delete_person_body",
    "delete_person_title", "deleted", "deletion_counts", "deletion_orphans", "deletion_people",
    "deletion_records_only", "diagnostics_confirm_body", "diagnostics_confirm_title",
    "diagnostics_disable_failed", "diagnostics_enable", "diagnostics_enable_failed", "diagnostics_retry",
    "diagnostics_setting", "died", "died_before_born", "download_page", "edit_person", "edit_signature",
    "edit_signature_add", "edit_signature_done", "edit_signature_failed", "edit_signature_title", "entry_hide",
    "entry_show", "faces_count", "faces_count_suggested", "faces_not_in_build", "faces_not_in_build_note",
    "faces_not_searched", "faces_off_installation", "faces_off_recognition_model", "faces_pending", "faces_progress", "faces_recognition_model_missing",
    "file_changes_missing", "file_changes_moved", "file_changes_returned", "file_size_b", "file_size_gb",
    "file_size_kb", "file_size_mb", "files_are_back", "files_matched", "files_progress", "filter_all",
    "filter_faceless", "filter_unnamed", "fingerprint", "fingerprint_copied", "fingerprint_copy",
    "fingerprint_text", "fingerprint_title", "first_name", "float_panel_collapse", "float_panel_expand",
    "float_panel_move", "folder_all_missing", "folder_missing", "folder_not_found", "folder_section",
    "folder_unavailable", "folder_up", "folders_not_found", "full_name_with_years", "guess_label", "handle_malformed",
    "handle_reserved", "handle_unavailable", "handle_wait", "hide_faces", "hide_folders", "hide_info",
    "info_file", "info_folder", "info_pixels", "info_size", "it_is", "keys_account_changed",
    "keys_account_locked", "keys_changed_elsewhere", "last_name", "left_out_backslash", "left_out_link_dangling",
    "left_out_link_folder", "left_out_link_outside", "left_out_more", "left_out_twins", "left_out_utf8",
    "library_back", "library_checking", "library_checking_detail",
    "library_damaged_detail", "library_damaged_help", "library_damaged_quit", "library_damaged_text",
    "library_damaged_title", "library_damaged_wal_help", "library_damaged_wal_text",
    "library_delete_album_body", "library_delete_album_title", "library_delete_changed",
    "library_delete_checkbox", "library_delete_database", "library_delete_deleting",
    "library_delete_disk_failed", "library_delete_file_warning", "library_delete_folder_body",
    "library_delete_folder_title", "library_delete_folder_warning", "library_delete_metadata",
    "library_delete_permission", "library_delete_photo_body", "library_delete_photo_title",
    "library_delete_preparing", "library_delete_progress", "library_delete_read_failed",
    "library_delete_recovery", "library_delete_unavailable", "library_delete_unsafe", "library_enter",
    "library_forgot", "library_in_use", "library_new_password", "library_open", "library_opening",
    "library_opening_detail",
    "library_password", "library_password_text", "library_password_wrong", "library_phrase",
    "library_phrase_wrong", "library_preparing_detail", "library_preparing_failed",
    "library_preparing_failed_detail", "library_preparing_retry", "library_recovery_note",
    "library_recovery_text", "library_recovery_title", "library_retry", "library_sign_in",
    "library_state_help", "library_state_text", "library_state_title", "library_unlock_failed", "life_years",
    "life_years_born", "life_years_died", "list_separator", "looks_like", "maiden_name", "markers_setting",
    "mismatch_btn_logout", "mismatch_btn_sync", "mismatch_field_password", "mismatch_sync_error",
    "mismatch_text", "mismatch_title", "mismatch_warning", "mismatch_warning_title",
    "mismatch_wrong_password", "month_1", "month_10", "month_11", "month_12", "month_2", "month_3", "month_4",
    "month_5", "month_6", "month_7", "month_8", "month_9", "move_item_access", "move_item_actual",
    "move_item_album", "move_item_album_blocked", "move_item_changed", "move_item_checking",
    "move_item_commit_hint", "move_item_committing", "move_item_conflict", "move_item_disk",
    "move_item_error_title", "move_item_failed", "move_item_folder", "move_item_folder_scope",
    "move_item_folder_title", "move_item_from", "move_item_original", "move_item_partial", "move_item_photo",
    "move_item_photo_title", "move_item_preparing", "move_item_recovery", "move_item_recovery_banner",
    "move_item_recovery_title", "move_item_refresh_failed", "move_item_review", "move_item_same",
    "move_item_self", "move_item_stopping", "move_item_success", "move_item_target", "move_item_to",
    "move_item_unchanged", "move_item_unsafe", "move_item_unsupported", "move_item_waiting", "name_required",
    "name_taken", "native_credentials_wrong", "native_new_password", "native_operation_committed",
    "native_operation_pending", "native_operation_wait", "native_password", "native_rate_limited",
    "native_recover_confirm", "native_recover_note", "native_recover_text", "native_recover_title",
    "native_recovery_phrase", "native_repeat_password", "native_sign_in_confirm", "native_sign_in_text",
    "native_sign_in_title", "nesting_contains", "nesting_inside", "nesting_overlaps", "nesting_overlaps_move",
    "network_update_deadline", "network_update_required", "next_photo", "no_albums", "no_faceless_here",
    "no_file", "no_file_tooltip", "no_images", "no_unnamed_here", "not_a_face", "not_allowed", "not_now",
    "notes", "notes_hint", "nothing_to_delete", "notifications", "notifications_clear", "notifications_empty",
    "ok", "on_photo", "other_folder_hint", "other_folder_title", "partial_date_hint", "password_ascii_only",
    "password_common_words", "password_guessable", "password_leaked", "password_own_data",
    "password_predictable", "password_too_long", "password_too_short", "patronymic", "pending_banner",
    "people_all_have_photos", "people_back", "people_choose", "people_filter_no_photos", "people_folder_gone",
    "people_folder_gone_title", "people_go_albums", "people_heading", "people_load_failed", "people_no_match",
    "people_no_photos", "people_none", "people_none_faces_off", "people_open_folder", "people_photos_failed", "people_photos_heading",
    "people_photos_loading", "people_row_no_photos", "people_search", "people_search_clear",
    "person_additional_details", "person_card_title", "person_change_action", "person_change_on_photo_action",
    "person_deceased", "person_delete_changed", "person_delete_failed", "person_delete_gone",
    "person_delete_read_failed", "person_delete_reading", "person_delete_title", "person_delete_warning",
    "person_deleted", "person_details", "person_details_where", "person_edit_action", "person_name_required",
    "person_photos", "person_photos_none", "person_save_failed", "photo_add_name", "photo_check_person",
    "photo_controls", "photo_file_details", "photo_file_missing", "photo_file_missing_since",
    "photo_no_faces", "photo_not_found", "photo_people", "photo_people_count", "photo_people_summary",
    "photo_people_summary_suggested", "photo_pixel_size", "photo_position", "photo_possible_person",
    "photo_review_person", "photo_unknown_person", "photo_zoom_100", "photo_zoom_actual", "photo_zoom_fit",
    "photo_zoom_fit_hint", "photo_zoom_in", "photo_zoom_out", "photo_zoom_percent", "photos_count",
    "pixel_size", "preparing", "previous_photo", "quoted", "reauth_action", "reauth_forgot",
    "reauth_forgot_hint", "reauth_hint", "reauth_password", "reauth_title", "reauth_wrong", "receipt_expired",
    "receipt_expired_title", "recover_confirm", "recover_done", "recover_done_title", "recover_phrase",
    "recover_phrase_checksum",
    "recover_phrase_length", "recover_phrase_text", "recover_phrase_word", "recover_phrase_word_at",
    "recover_phrase_wrong",
    "recover_renew_later", "recover_renew_text", "recover_rotation_again", "recover_rotation_stopped",
    "recover_title", "register_account",
    "register_account_exists", "register_answers_text", "register_back", "register_continue",
    "register_create", "register_done", "register_handle", "register_handle_text", "register_library_held",
    "register_next",
    "register_password", "register_password_mismatch", "register_password_repeat", "register_password_text",
    "register_signature", "register_signature_invalid", "register_signature_text", "register_title",
    "register_word_n", "register_words_text", "register_words_warning", "register_words_written",
    "register_words_wrong", "reject_guess", "relocate", "relocate_failed", "relocate_missing", "remove",
    "rename", "rename_album", "rename_person", "rename_person_caption", "renew_recovery",
    "renew_recovery_confirm", "renew_recovery_current_text", "renew_recovery_done",
    "renew_recovery_done_detail", "renew_recovery_text", "renew_recovery_title", "rescan",
    "rescan_done_added", "rescan_done_changes", "rescan_done_errors", "rescan_done_failed",
    "rescan_done_failed_cause",
    "rescan_done_models_missing", "rescan_done_nothing", "rescan_failed", "rescan_failed_disk_full", "rescanning",
    "rescanning_album", "restart_now", "restore_album_copy_suffix",
    "restore_browser_album_new_copy",
    "restore_browser_album_own_place",
    "restore_browser_album_restored_copy",
    "restore_browser_all_albums",
    "restore_browser_cancel", "restore_browser_cancelled_detail",
    "restore_browser_changed_in_library",
    "restore_browser_choose_failed",
    "restore_browser_choose_folder", "restore_browser_clear", "restore_browser_close",
    "restore_browser_complete_detail", "restore_browser_complete_faces", "restore_browser_complete_people",
    "restore_browser_complete_people_updated", "restore_browser_connect", "restore_browser_default_folder",
    "restore_browser_destination_album_detail", "restore_browser_destination_error_detail", "restore_browser_different",
    "restore_browser_disconnected_detail", "restore_browser_empty_detail", "restore_browser_empty_detail_both",
    "restore_browser_empty_detail_dropbox", "restore_browser_error_detail",
    "restore_browser_failed_detail", "restore_browser_in_library",
    "restore_browser_in_library_as",
    "restore_browser_instruction",
    "restore_browser_loading_detail",
    "restore_browser_mb", "restore_browser_metadata", "restore_browser_missing", "restore_browser_no_results",
    "restore_browser_older", "restore_browser_other_account_detail", "restore_browser_partial",
    "restore_browser_present",
    "restore_browser_progress_detail", "restore_browser_restore", "restore_browser_restore_count",
    "restore_browser_retry", "restore_browser_retry_remaining", "restore_browser_save_to",
    "restore_browser_search", "restore_browser_select_shown", "restore_browser_selection_fmt",
    "restore_browser_separate_versions", "restore_browser_source_both_fmt", "restore_browser_source_dropbox_fmt",
    "restore_browser_source_fmt", "restore_browser_target_required",
    "restore_browser_title", "restore_browser_unavailable", "restore_btn_confirm", "restore_dialog_subtitle",
    "restore_dialog_title", "restore_diff_albums_fmt", "restore_diff_faces_fmt", "restore_diff_media_fmt",
    "restore_diff_no_changes", "restore_diff_people_fmt", "restore_diff_title", "restore_failed_toast",
    "restore_file_opened_error", "restore_invalid_file_error", "restore_local_file_btn", "restore_mode_full",
    "restore_mode_full_desc", "restore_mode_markup_only", "restore_mode_markup_only_desc",
    "restore_no_cloud_desc", "restore_no_cloud_title", "restore_select_file_hint", "restore_source_desc_fmt",
    "restore_source_local_title", "restore_source_title", "restore_started_toast",
    "restore_success_toast_fmt", "restore_toast_success", "resume", "resume_password", "resume_title",
    "retry", "review_similar_faces", "rotate_keys_done", "rotate_keys_done_detail",
    "rotate_keys_step1_btn_continue", "rotate_keys_step1_info_text", "rotate_keys_step1_subtitle",
    "rotate_keys_step1_warning_text", "rotate_keys_step1_warning_title", "rotate_keys_step2_btn_confirm",
    "rotate_keys_step2_checking",
    "rotate_keys_step2_field_password", "rotate_keys_step2_forgot", "rotate_keys_step2_forgot_hint",
    "rotate_keys_step2_heading", "rotate_keys_step2_hint", "rotate_keys_step2_subtitle",
    "rotate_keys_step2_summary", "rotate_keys_step3_btn_written", "rotate_keys_step3_hint",
    "rotate_keys_step3_subtitle", "rotate_keys_step3_warning", "rotate_keys_step4_btn_rotate",
    "rotate_keys_step4_hint", "rotate_keys_step4_subtitle", "rotate_keys_step5_detail",
    "rotate_keys_step5_status", "rotate_keys_step5_subtitle", "rotate_keys_step5_waiting",
    "rotate_keys_toast", "rotate_keys_wizard_title", "save", "scan_done", "scan_done_changes",
    "scan_done_errors", "scan_done_faces", "scan_done_models_missing", "scan_done_restored", "scan_failed",
    "scan_failed_disk_full",
    "scan_unrecorded", "scanning", "scanning_album",
    "search_failed", "search_stopped", "search_yourself", "searching", "searching_album", "section_albums",
    "section_people", "selected", "settings", "sex", "sex_female", "sex_male", "sex_unspecified",
    "show_faces", "show_folders", "show_info", "shown_faceless", "shown_unnamed", "sign_in",
    "sign_in_authenticating", "sign_in_cancel", "sign_in_cancelled", "sign_in_checking_keys",
    "sign_in_close_hint", "sign_in_denied", "sign_in_done", "sign_in_expired", "sign_in_failed",
    "sign_in_keys_unavailable", "sign_in_local_failed", "sign_in_memory", "sign_in_partial",
    "sign_in_progress_title", "sign_in_reading_keys", "sign_in_return", "sign_in_wait_text", "sign_out",
    "sign_out_done", "sign_out_everywhere", "sign_out_everywhere_done", "sign_out_everywhere_keyring",
    "sign_out_everywhere_send", "sign_out_everywhere_text", "sign_out_everywhere_title", "sign_out_failed",
    "sign_out_keyring", "sign_out_remote", "sign_out_text", "sign_out_title", "similar_compare",
    "similar_load_failed", "similar_loading", "similar_loading_progress", "similar_none",
    "similar_photo_unavailable", "similar_reference_face", "similar_review_hint", "similar_review_selected",
    "similar_review_title", "similar_same_person", "similar_use_selection", "site_language", "start_over",
    "start_over_confirm_text", "start_over_confirm_wrong", "start_over_current_text", "start_over_done",
    "start_over_done_detail", "start_over_password_text", "start_over_send", "start_over_title",
    "start_over_warning", "start_over_words_text", "suggested_tooltip", "this_one", "tile_searching",
    "tile_size", "tile_unnamed", "trouble_busy", "trouble_damaged", "trouble_disk_full",
    "trouble_io", "trouble_lock_lost", "trouble_move_pending", "trouble_other", "trouble_read_only",
    "unknown_face", "unlock_account", "unlock_account_confirm",
    "unlock_account_done", "unlock_account_text", "unlock_account_title", "unlock_forgot",
    "unlock_keys_inconsistent", "unlock_newer_version", "unlock_password_wrong", "unnamed_face_tooltip",
    "unselect", "update_available", "update_downloading", "update_ready", "version_build", "version_dev",
    "version_label", "welcome_body", "welcome_body_faces_off", "welcome_step_add", "welcome_step_detect",
    "welcome_step_detect_off", "welcome_step_name",
    "welcome_title", "where_is_album", "which_folder", "which_folder_hint", "whose_face",
};

// A key belongs here when the tables give it one text per plural category instead of a single
// text. The plural test turns the array into a set, so order has no effect, but it walks
// kInventory, so a name must stand there too. A listed key with a plain text fails, and so does an
// unlisted key with categories.
const char* const kPluralKeys[] = {
    "assigned_to_similar",
    "backup_other_account_confirm_files",
    "backup_toast_unreadable",
    "files_matched",
    "left_out_backslash",
    "left_out_link_dangling",
    "left_out_link_folder",
    "left_out_link_outside",
    "left_out_twins",
    "left_out_utf8",
    "person_details_where",
    "person_photos",
    "photos_count",
    "recover_phrase_word",
    "review_similar_faces",
    "scan_done",
    "scan_done_faces",
    "scan_done_restored",
    "scan_unrecorded",
};

// GoogleTest builds a new fixture object for each test, so the catalog is static; an ordinary
// field would mean parsing the tables again every time. Tests get it as a const reference and
// can't change through it what the next test reads.
class EmbeddedTables : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. It must be static and return void: it is called
  // without an object, and ASSERT_TRUE leaves it with a plain return.
  static void SetUpTestSuite() {
    Result<i18n::Catalog> c = EmbeddedTranslations();
    // A missing table stops here with the loader's message, for example "translations: uk.json is
    // not embedded". The value is then not taken and catalog_ stays null, so catalog() may be used
    // only when this function has run to its end.
    ASSERT_TRUE(c.ok()) << c.error().Message();
    catalog_ = new i18n::Catalog(std::move(c).value());
  }
  static const i18n::Catalog& catalog() { return *catalog_; }
  static inline i18n::Catalog* catalog_ = nullptr;
};

// Compares the key sets in both directions. A new screen text therefore needs an entry in each of
// the three tables and one in kInventory at its sorted place, with the count below raised by one.
// If uk.json alone lacked "save", the "uk" round would report "missing 1, first save" and the
// other two rounds would pass.
TEST_F(EmbeddedTables, EveryLanguageHoldsTheWholeInventory) {
  std::vector<std::string> want(std::begin(kInventory), std::end(kInventory));
  // The number catches a loss that array and tables share: if a key vanished from kInventory and
  // from all three tables together, the comparisons below would still agree.
  ASSERT_EQ(want.size(), 859u);
  // std::set_difference needs sorted input, hence a fatal check. The order is by byte value, where
  // digits come before "_" and "_" before small letters, so "month_10" stands before "month_2" and
  // "scan_unrecorded" before "scanning". Keys has to return the same order. Equal neighbours pass
  // this check, but set_difference counts repeats, so a key written twice here and found once in
  // the table is reported as missing.
  ASSERT_TRUE(std::is_sorted(want.begin(), want.end()));
  // Compares whole vectors, so an additional language fails as well as an absent one. The loops of
  // these tests name their languages by hand and would need a new one added too.
  EXPECT_EQ(catalog().Languages(), (std::vector<std::string>{"en", "ru", "uk"}));
  for (const char* lang : {"en", "ru", "uk"}) {
    SCOPED_TRACE(lang);
    std::vector<std::string> got = catalog().Keys(lang);
    std::vector<std::string> missing, extra;
    // Swapping the arguments separates the two kinds of failure. With want {a, b, d} and got {a,
    // c, d}, missing becomes {b} and extra becomes {c}.
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "missing " << missing.size() << ", first " << (missing.empty() ? "" : missing[0]);
    EXPECT_TRUE(extra.empty()) << "extra " << extra.size() << ", first " << (extra.empty() ? "" : extra[0]);
  }
}

// Requires the exact categories, neither fewer nor more. For "photos_count" English must have one
// and other, while Russian and Ukrainian must have all four; for "save" each language must return
// an empty list, as its text is plain.
TEST_F(EmbeddedTables, PluralKeysCarryEachLanguagesCategories) {
  std::set<std::string> plural(std::begin(kPluralKeys), std::end(kPluralKeys));
  const std::vector<std::string> english = {"one", "other"};
  // The names stand in the order in which PluralForms returns them, which is alphabetical and not
  // the order of the counts. Whole numbers use one, few and many here; other is still needed for
  // Text, which takes no count.
  const std::vector<std::string> slavic = {"few", "many", "one", "other"};
  for (const char* key : kInventory) {
    SCOPED_TRACE(key);
    bool is_plural = plural.count(key) > 0;
    EXPECT_EQ(catalog().PluralForms("en", key), is_plural ? english : std::vector<std::string>{});
    EXPECT_EQ(catalog().PluralForms("ru", key), is_plural ? slavic : std::vector<std::string>{});
    EXPECT_EQ(catalog().PluralForms("uk", key), is_plural ? slavic : std::vector<std::string>{});
  }
}

// The placeholders of a text, sorted: the {{.Name}} names and printf verbs.
std::multiset<std::string> Placeholders(const std::string& text) {
  // Matches a name in double braces after a dot, or a percent sign with optional digits, dots and
  // minus signs before one small letter. So "{{.Count}}", "%d" and "%.1f" match, while the sign in
  // "50% of" does not, because a space follows it. Being static, the pattern is compiled on the
  // first call only, which matters with several calls for each key.
  static const std::regex re(R"(\{\{\.([A-Za-z0-9_]+)\}\}|%[-0-9.]*[a-z])");
  std::multiset<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    // A repeated placeholder is kept once: in "{{.Count}} of {{.Count}}" the second match is
    // already in seen and is skipped. A translation may thus use a value more often than the
    // English text does, as long as the names are the same.
    std::set<std::string> seen(out.begin(), out.end());
    if (!seen.count(it->str())) out.insert(it->str());
  }
  return out;
}

// English is the reference, and the other two languages must ask for the same values. If English
// had "{{.Name}}" and Russian "{{.Nane}}", the two sets would differ and the trace would name the
// key.
TEST_F(EmbeddedTables, TranslationsFillTheSameValues) {
  // With no values given, the placeholders stay in the text, which the comparison needs: once
  // filled in, they could no longer be found.
  i18n::Values none;
  for (const char* key : kInventory) {
    if (std::string(key) == "date") continue;  // Russian and Ukrainian write the day with digits
    SCOPED_TRACE(key);
    // "other" and a plain text: Text gives the "other" form of a plural key.
    std::multiset<std::string> want = Placeholders(catalog().Text("en", key, none));
    EXPECT_EQ(Placeholders(catalog().Text("ru", key, none)), want);
    EXPECT_EQ(Placeholders(catalog().Text("uk", key, none)), want);
    // In Russian 1, 3 and 5 pick one, few and many; in English they pick one, other and other. The
    // last two rounds therefore hold two different Russian forms against the same English text.
    // Plain keys go through this loop too, so Plural has to accept a key without plural forms.
    for (int64_t n : {1, 3, 5}) {
      // Count is filled with its own placeholder, so the name survives in the result. With a
      // number in its place, a form that shows the count and one that leaves it out would look
      // alike to Placeholders.
      EXPECT_EQ(Placeholders(catalog().Plural("ru", key, n, {{"Count", "{{.Count}}"}})),
                Placeholders(catalog().Plural("en", key, n, {{"Count", "{{.Count}}"}})));
    }
  }
}

// Russian and Ukrainian texts name products, folders and settings by their
// own Latin names, and nothing else in English (a README section's title
// once was).
TEST_F(EmbeddedTables, RussianAndUkrainianHoldNoEnglishWords) {
  // Names, and the one command a family types as it stands.
  const std::set<std::string> names = {"Apps",   "Backup", "Client",    "Drive",  "Dropbox",
                                       "GOOGLE_CLIENT_ID",  "Google",    "HOLLVANE_DROPBOX_APP_KEY",
                                       "Hollvane", "ID",    "IP",        "README", "UTF-8", "drive.file",
                                       "bash",     "scripts", "setup.sh",
                                       // the companion files of the library database (-wal, -shm)
                                       "shm", "wal"};
  // Placeholders have to go before the search, or "{{.Count}}" would be reported as the word Count
  // and "%d" as d. The pattern matches the same texts as the one in Placeholders, so a new
  // placeholder style has to be added to both.
  static const std::regex placeholder(R"(\{\{\.[A-Za-z0-9_]+\}\}|%[-0-9.]*[a-z])");
  // A word starts with a letter and runs on over letters, digits and underscores; a dot or hyphen
  // belongs to it only when another such character follows. Thus "setup.sh" and "UTF-8" are single
  // words, "-wal" gives "wal", and "Dropbox." at the end of a sentence gives "Dropbox". Cyrillic
  // letters are UTF-8 bytes outside these ranges and don't match.
  static const std::regex latin(R"([A-Za-z][A-Za-z0-9_]*(?:[.-][A-Za-z0-9_]+)*)");
  for (const char* lang : {"ru", "uk"}) {
    for (const char* key : kInventory) {
      // The text of this key is the language code itself, "ru" or "uk", which is Latin and not
      // among the names.
      if (std::string(key) == "site_language") continue;
      SCOPED_TRACE(std::string(lang) + " " + key);
      for (int64_t n : {1, 3, 5}) {
        // The result needs a named variable because sregex_iterator holds iterators into it, and a
        // temporary string would be gone once the loop starts. Digits of a written count do no
        // harm, as a word can't start with one.
        const std::string text = std::regex_replace(catalog().Plural(lang, key, n), placeholder, "");
        // The whole match must be in names, in the same case: "Drive" passes, "drive" alone does
        // not, and "drive.file" passes only as one word. A new name used in a text has to be
        // listed in exactly the form in which latin cuts it.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), latin); it != std::sregex_iterator(); ++it)
          EXPECT_TRUE(names.count(it->str())) << it->str() << " in: " << text;
      }
    }
  }
}

// Pins the plural rules by their results. In Russian and Ukrainian a last digit of 1 takes one, 2
// to 4 take few and the others take many, except that 11 to 14 take many. So 21 and 31 read like
// 1, 102 reads like 2, and 11 and 12 take many in spite of their last digits. English takes one
// for 1 alone, so 0 gives "0 photos".
TEST_F(EmbeddedTables, CountsChooseTheForm) {
  struct Case {
    const char* lang;
    int64_t n;
    std::string want;
  };
  const Case cases[] = {
      {"en", 1, "1 photo"},          {"en", 5, "5 photos"},          {"en", 0, "0 photos"},
      {"ru", 1, "1 фотография"},     {"ru", 3, "3 фотографии"},     {"ru", 5, "5 фотографий"},
      {"ru", 11, "11 фотографий"},   {"ru", 21, "21 фотография"},   {"ru", 102, "102 фотографии"},
      {"uk", 1, "1 фотографія"},     {"uk", 4, "4 фотографії"},     {"uk", 12, "12 фотографій"},
      {"uk", 31, "31 фотографія"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + std::to_string(c.n));
    // The count goes in twice: the third argument chooses the form, and Count is the number
    // written into it. The two must agree, or the noun would be inflected for a number other than
    // the one shown.
    EXPECT_EQ(catalog().Plural(c.lang, "photos_count", c.n, {{"Count", c.n}}), c.want);
  }
  EXPECT_EQ(catalog().Plural("ru", "review_similar_faces", 2, {{"Count", 2}}), "Проверить 2 похожих лица");
  EXPECT_EQ(catalog().Plural("uk", "review_similar_faces", 5, {{"Count", 5}}), "Перевірити 5 схожих облич");
  EXPECT_EQ(catalog().Plural("ru", "left_out_utf8", 3, {{"Count", 3}, {"Names", "a.jpg"}}),
            " · 3 файла пропущены: их имена не являются допустимым текстом UTF-8: a.jpg");
  EXPECT_EQ(catalog().Plural("ru", "left_out_link_dangling", 5, {{"Count", 5}, {"Names", "b.jpg"}}),
            " · 5 ссылок пропущено: они никуда не ведут: b.jpg");
  // 21 takes one, so the sentence speaks of a single name, "у його назві". Each double backslash
  // in the source stands for one character, so the name passed in holds one backslash and has to
  // come back with it unchanged.
  EXPECT_EQ(catalog().Plural("uk", "left_out_backslash", 21, {{"Count", 21}, {"Names", "a\\b.jpg"}}),
            " · 21 файл пропущено: у його назві є «\\», який бібліотека читає як роздільник тек: a\\b.jpg");
  EXPECT_EQ(catalog().Plural("uk", "left_out_link_folder", 3, {{"Count", 3}, {"Names", "c"}}),
            " · 3 посилання на теки пропущено: сканування не переходить за посиланнями на теки: c");
  // One misspelt recovery word is one word, not "these words".
  for (const auto& [n, start] : {std::pair<int64_t, const char*>{1, "1 слово не найдено"}, {3, "3 слова не найдены"},
                                 {21, "21 слово не найдено"}, {24, "24 слова не найдены"}}) {
    // rfind with position 0 can match only at the start of the text, so 0 means that it begins
    // with start, and a mismatch gives npos. 1 and 21 take one, "слово не найдено", while 3 and 24
    // take few, "слова не найдены". The rest of the sentence may be reworded without touching this
    // loop.
    EXPECT_EQ(catalog().Plural("ru", "recover_phrase_word", n, {{"Count", n}, {"Words", "x"}}).rfind(start, 0), 0u)
        << n;
  }
  // The form follows the third argument, 1, and not the 3 inside Words, which is plain text to
  // Plural.
  EXPECT_EQ(catalog().Plural("en", "recover_phrase_word", 1, {{"Count", 1}, {"Words", "word 3 “qwzx”"}}),
            "1 word is not in the list of recovery words: word 3 “qwzx”. Check the spelling; the other words stay as "
            "typed.");
}

TEST_F(EmbeddedTables, FormattingConventions) {
  struct Case {
    const char* key;
    std::string en, ru, uk;
  };
  // The months are sampled at both ends: the keys run from month_1 to month_12, so January is 1
  // and not 0.
  const Case cases[] = {
      {"site_language", "en", "ru", "uk"},
      {"list_separator", ", ", ", ", ", "},
      {"decimal_separator", ".", ",", ","},
      {"month_1", "Jan", "янв", "січ"},
      {"month_12", "Dec", "дек", "гру"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(catalog().Text("en", c.key), c.en);
    EXPECT_EQ(catalog().Text("ru", c.key), c.ru);
    EXPECT_EQ(catalog().Text("uk", c.key), c.uk);
  }
  // One set of values serves each language, and a text takes what it needs: the English result
  // shows the month's name and a bare day, the Russian one DD and MM. Those two are strings
  // because a number would lose its leading zero, as Day does in "Mar 5, 2024".
  i18n::Values date = {{"MonthName", "Mar"}, {"Day", 5}, {"DD", "05"}, {"MM", "03"}, {"Year", 2024}};
  EXPECT_EQ(catalog().Text("en", "date", date), "Mar 5, 2024");
  EXPECT_EQ(catalog().Text("ru", "date", date), "05.03.2024");
  EXPECT_EQ(catalog().Text("en", "quoted", {{"Title", "Summer"}}), "“Summer”");
  // An unknown key comes back as its own name, not as an error or an empty text. A forgotten entry
  // would thus slip through Text, which is why the comparison with kInventory is needed.
  EXPECT_EQ(catalog().Text("uk", "no_such_key"), "no_such_key");
}

// Takes the start-up path, which parses the tables again and installs them for the process. The
// environment variable and the installed catalog both outlast the test; the other tests don't
// depend on them, since they ask catalog() and name the language in each call.
TEST_F(EmbeddedTables, LoadingInstallsTheLookUp) {
  // Has to come before the load, which settles the language. The last argument, 1, replaces a
  // value already set, so the result doesn't depend on the machine's own LANGUAGE.
  setenv("LANGUAGE", "uk", 1);
  // An Error that converts to false means success. The check is fatal because the look-ups below
  // would say nothing about the tables if the install had not happened.
  ASSERT_FALSE(LoadEmbeddedTranslations());
  EXPECT_EQ(i18n::CurrentLanguage(), "uk");
  EXPECT_EQ(i18n::Text("sign_in"), "Увійти");
  // No values are passed, yet the number appears: Plural writes the count itself when Count isn't
  // given. 2 takes the few form.
  EXPECT_EQ(i18n::Plural("photos_count", 2), "2 фотографії");
}

}  // namespace
}  // namespace hollvane::ui
