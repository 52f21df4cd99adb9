/*
 * Holds the fixed table of shell commands and answers two questions about it: which entry has a
 * given name, and whether an entry's body waits on a daemon. A row gives the command's name,
 * whether its body is synchronous, its kind of runner and a label. Bodies such as
 * `transfer_history` hand that label to a runner they name themselves, so a row's runner kind and
 * its body have to be changed together. Checks made during the build hold the table to the
 * generated registry and the waiting list to the table. Nothing changes at run time, so the
 * lookups need no set-up or locking.
 */
#include "app/command_catalog.h"

#include "command_tables.h"

#include <algorithm>

namespace quillmere::app {

namespace {

using gateway::RunnerKind;

// Sorted in byte order, like the generated list it is checked against.
constexpr std::array<CommandEntry, 229> kEntries = { {
    { "desktop_activation_attestation", BodyKind::Async, RunnerKind::Blocking, "activation attestation" },
    { "desktop_agentd_entrypoint", BodyKind::Async, RunnerKind::Blocking, "AI tool setup check" },
    { "desktop_agentd_status", BodyKind::Async, RunnerKind::Blocking, "service status" },
    { "desktop_align_cli", BodyKind::Async, RunnerKind::Mutation, "command-line copy alignment" },
    { "desktop_append_diagnostic", BodyKind::Async, RunnerKind::Mutation, "append diagnostic" },
    { "desktop_apply_card_patch", BodyKind::Async, RunnerKind::Mutation, "apply card patch" },
    { "desktop_autostart_set", BodyKind::Async, RunnerKind::Mutation, "start at login" },
    { "desktop_autostart_status", BodyKind::Async, RunnerKind::Blocking, "start at login status" },
    // Backups wait on a daemon for up to minutes (two turns of 20 s and 60 s,
    // or a run of the daemon executable): all five answer from the blocking
    // pool so the window stays responsive.
    { "desktop_backup_export", BodyKind::Async, RunnerKind::Mutation, "backup export" },
    { "desktop_backup_policy", BodyKind::Async, RunnerKind::Blocking, "read backup policy" },
    { "desktop_backup_preview", BodyKind::Async, RunnerKind::Blocking, "preview backup" },
    { "desktop_backup_restore", BodyKind::Async, RunnerKind::Mutation, "backup restore" },
    { "desktop_backup_restore_new", BodyKind::Async, RunnerKind::Mutation, "restore backup as a new teammate" },
    { "desktop_classify_dropped_paths", BodyKind::Async, RunnerKind::Blocking, "classify dropped paths" },
    { "desktop_cli_alignment_status", BodyKind::Async, RunnerKind::Blocking, "command-line copy check" },
    { "desktop_collaboration_action", BodyKind::Async, RunnerKind::Mutation, "Collaboration choice" },
    { "desktop_collaboration_continue", BodyKind::Async, RunnerKind::Mutation, "Collaboration continue" },
    { "desktop_collaboration_invites", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_collaboration_own_orvik_accept", BodyKind::Async, RunnerKind::Mutation, "Collaboration own ORvik" },
    { "desktop_collaboration_proposal_dismiss", BodyKind::Async, RunnerKind::Mutation, "Collaboration proposal" },
    { "desktop_collaboration_proposal_start", BodyKind::Async, RunnerKind::Mutation, "Collaboration proposal" },
    { "desktop_collaboration_proposals", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_collaboration_read", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_connect_code_create", BodyKind::Async, RunnerKind::AcquiringMutation, "connect code create" },
    { "desktop_connect_code_revoke", BodyKind::Async, RunnerKind::AcquiringMutation, "connect code revoke" },
    { "desktop_connect_code_revoke_unused", BodyKind::Async, RunnerKind::SettlingMutation, "connect code unused revoke" },
    { "desktop_connect_code_status", BodyKind::Async, RunnerKind::RuntimeRead, "connect code status" },
    { "desktop_contact_continuation", BodyKind::Async, RunnerKind::RuntimeRead, "contact continuation" },
    { "desktop_contact_continuation_set", BodyKind::Async, RunnerKind::AcquiringMutation, "contact continuation set" },
    { "desktop_contact_delete", BodyKind::Async, RunnerKind::AcquiringMutation, "contact delete" },
    { "desktop_contact_delete_confirm", BodyKind::Async, RunnerKind::SettlingMutation, "contact delete confirm" },
    { "desktop_contact_history", BodyKind::Async, RunnerKind::FlowRead, "contact history" },
    { "desktop_contact_list", BodyKind::Async, RunnerKind::Blocking, "contact list" },
    { "desktop_contact_set_alias", BodyKind::Async, RunnerKind::Mutation, "contact set alias" },
    { "desktop_contact_set_note", BodyKind::Async, RunnerKind::Mutation, "contact set note" },
    { "desktop_conversation_activity", BodyKind::Async, RunnerKind::Blocking, "conversation activity" },
    { "desktop_conversation_mark_read", BodyKind::Async, RunnerKind::Mutation, "conversation mark read" },
    { "desktop_conversation_read_exact", BodyKind::Async, RunnerKind::Mutation, "conversation exact read" },
    { "desktop_conversation_read_snapshot", BodyKind::Async, RunnerKind::Mutation, "conversation read snapshot" },
    { "desktop_conversation_read_snapshot_page", BodyKind::Async, RunnerKind::Blocking, "conversation read snapshot page" },
    { "desktop_conversation_read_state", BodyKind::Async, RunnerKind::Blocking, "conversation read state" },
    { "desktop_conversation_summaries", BodyKind::Async, RunnerKind::FlowRead, "conversation summaries" },
    { "desktop_copy_pairing_code", BodyKind::Sync, RunnerKind::Blocking, "copy pairing code" },
    { "desktop_create_default_orvik", BodyKind::Async, RunnerKind::Mutation, "create default ORvik" },
    { "desktop_daemon_liveness_batch", BodyKind::Async, RunnerKind::Blocking, "service liveness" },
    { "desktop_device_connect_offer", BodyKind::Sync, RunnerKind::Blocking, "device connect offer" },
    { "desktop_feedback_contact_add", BodyKind::Async, RunnerKind::AcquiringMutation, "feedback contact add" },
    { "desktop_feedback_send", BodyKind::Async, RunnerKind::Mutation, "send feedback" },
    { "desktop_feedback_status", BodyKind::Async, RunnerKind::Blocking, "feedback status" },
    { "desktop_file_send_cancel", BodyKind::Async, RunnerKind::Mutation, "cancel saved file" },
    { "desktop_file_send_defer", BodyKind::Async, RunnerKind::Mutation, "keep file for later" },
    { "desktop_file_send_quote", BodyKind::Async, RunnerKind::Blocking, "file estimate" },
    { "desktop_file_send_resume", BodyKind::Async, RunnerKind::Mutation, "retry saved file" },
    { "desktop_file_send_status", BodyKind::Async, RunnerKind::Blocking, "saved file status" },
    { "desktop_focus_activate", BodyKind::Async, RunnerKind::Mutation, "focus change" },
    { "desktop_focus_card", BodyKind::Async, RunnerKind::Mutation, "focus change" },
    { "desktop_focus_card_preview", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_focus_confirm", BodyKind::Async, RunnerKind::Mutation, "focus change" },
    { "desktop_focus_deny", BodyKind::Async, RunnerKind::Mutation, "focus change" },
    { "desktop_focus_forget_picked", BodyKind::Sync, RunnerKind::Blocking, "focus forget picked" },
    { "desktop_focus_multi_archive", BodyKind::Async, RunnerKind::Mutation, "Focus archive" },
    { "desktop_focus_multi_control", BodyKind::Async, RunnerKind::Mutation, "Focus control" },
    { "desktop_focus_multi_details", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_focus_multi_history", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_focus_multi_list", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_focus_multi_save", BodyKind::Async, RunnerKind::Mutation, "Focus change" },
    { "desktop_focus_pick_materials", BodyKind::Async, RunnerKind::Blocking, "Focus file check" },
    { "desktop_focus_run_acknowledge", BodyKind::Async, RunnerKind::Mutation, "Focus run settlement" },
    { "desktop_group_attachment_cancel", BodyKind::Async, RunnerKind::Mutation, "group attachment cancel" },
    { "desktop_group_attachment_resource", BodyKind::Async, RunnerKind::Blocking, "group attachment resource" },
    { "desktop_group_attachment_status", BodyKind::Async, RunnerKind::Blocking, "group attachment delivery status" },
    { "desktop_group_broadcast_status", BodyKind::Async, RunnerKind::Blocking, "group delivery status" },
    { "desktop_group_create", BodyKind::Async, RunnerKind::Mutation, "group create" },
    { "desktop_group_disband_confirm", BodyKind::Async, RunnerKind::SettlingMutation, "group disband confirmation" },
    { "desktop_group_disband_preview", BodyKind::Async, RunnerKind::AcquiringMutation, "group disband preview" },
    { "desktop_group_file_download", BodyKind::Async, RunnerKind::Mutation, "group file download" },
    { "desktop_group_files", BodyKind::Async, RunnerKind::Blocking, "group files" },
    { "desktop_group_history", BodyKind::Async, RunnerKind::Blocking, "group history" },
    { "desktop_group_invite", BodyKind::Async, RunnerKind::Mutation, "group invite" },
    { "desktop_group_invite_decide", BodyKind::Async, RunnerKind::Mutation, "group invite decide" },
    { "desktop_group_leave_preview", BodyKind::Async, RunnerKind::AcquiringMutation, "group leave preview" },
    { "desktop_group_leave_request", BodyKind::Async, RunnerKind::SettlingMutation, "group leave request" },
    { "desktop_group_list", BodyKind::Async, RunnerKind::Blocking, "group list" },
    { "desktop_group_members", BodyKind::Async, RunnerKind::Blocking, "group members" },
    { "desktop_group_metadata_update", BodyKind::Async, RunnerKind::Mutation, "group metadata update" },
    { "desktop_group_send", BodyKind::Async, RunnerKind::Mutation, "group send" },
    { "desktop_group_settings", BodyKind::Async, RunnerKind::Blocking, "group settings" },
    { "desktop_group_share_file", BodyKind::Async, RunnerKind::Mutation, "group file share" },
    { "desktop_group_share_skill", BodyKind::Async, RunnerKind::Mutation, "group skill share" },
    { "desktop_hidden_rooms_list", BodyKind::Sync, RunnerKind::Blocking, "hidden rooms list" },
    { "desktop_hidden_rooms_set", BodyKind::Sync, RunnerKind::Blocking, "hidden rooms set" },
    { "desktop_host_approval_audit", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_host_approval_decide", BodyKind::Async, RunnerKind::Mutation, "Host approval" },
    { "desktop_host_approval_details", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_host_approval_pending", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_host_approval_revoke", BodyKind::Async, RunnerKind::Mutation, "Approval rule revocation" },
    { "desktop_host_approval_rules", BodyKind::Async, RunnerKind::Blocking, "focus read" },
    { "desktop_host_integrations", BodyKind::Async, RunnerKind::Mutation, "host integrations" },
    { "desktop_install_into_project", BodyKind::Async, RunnerKind::Mutation, "project install" },
    { "desktop_install_location_status", BodyKind::Sync, RunnerKind::Blocking, "install location status" },
    { "desktop_introduce_teammate", BodyKind::Async, RunnerKind::Mutation, "introduce teammate" },
    { "desktop_introduction_options", BodyKind::Async, RunnerKind::Blocking, "introduction options" },
    { "desktop_invite_accept", BodyKind::Async, RunnerKind::AcquiringMutation, "invite accept" },
    { "desktop_keepalive_set", BodyKind::Async, RunnerKind::Mutation, "keep ORviks available" },
    { "desktop_keepalive_status", BodyKind::Async, RunnerKind::Blocking, "keep ORviks available status" },
    { "desktop_launch_app", BodyKind::Async, RunnerKind::AcquiringMutation, "open app" },
    { "desktop_launch_apps_list", BodyKind::Async, RunnerKind::RuntimeRead, "open-app list" },
    { "desktop_legacy_runtime_inspect", BodyKind::Async, RunnerKind::Blocking, "old local service check" },
    { "desktop_legacy_runtime_retire", BodyKind::Async, RunnerKind::Mutation, "old local service archive" },
    { "desktop_local_delete", BodyKind::Async, RunnerKind::Mutation, "local delete" },
    { "desktop_local_network_retry", BodyKind::Async, RunnerKind::Mutation, "local network access" },
    { "desktop_local_network_status", BodyKind::Async, RunnerKind::Blocking, "local network status" },
    { "desktop_local_resource_action", BodyKind::Async, RunnerKind::Blocking, "local resource resolve" },
    { "desktop_local_resource_share", BodyKind::Async, RunnerKind::Mutation, "share local resource" },
    { "desktop_local_resource_share_status", BodyKind::Async, RunnerKind::Blocking, "file share status" },
    { "desktop_message_search", BodyKind::Async, RunnerKind::Blocking, "message search" },
    { "desktop_move_to_applications", BodyKind::Async, RunnerKind::Mutation, "move to applications" },
    { "desktop_network_mode_get", BodyKind::Sync, RunnerKind::Blocking, "network mode get" },
    { "desktop_network_mode_set", BodyKind::Sync, RunnerKind::Blocking, "network mode set" },
    { "desktop_notification_handoff_context", BodyKind::Sync, RunnerKind::Blocking, "notification handoff context" },
    { "desktop_notification_handoff_decide", BodyKind::Async, RunnerKind::Blocking, "notification privacy" },
    { "desktop_notification_handoff_poll", BodyKind::Sync, RunnerKind::Blocking, "notification handoff poll" },
    // Only asking for the permission is a device change: its body takes the
    // admission for `request` true, never for a read.
    { "desktop_notification_permission", BodyKind::Async, RunnerKind::Blocking, "notification permission" },
    { "desktop_notification_presence_status", BodyKind::Sync, RunnerKind::Blocking, "notification presence status" },
    { "desktop_notification_state_load", BodyKind::Sync, RunnerKind::Blocking, "notification state load" },
    { "desktop_notification_state_save", BodyKind::Sync, RunnerKind::Blocking, "notification state save" },
    { "desktop_notify_actionable", BodyKind::Async, RunnerKind::Blocking, "actionable notification" },
    { "desktop_notify_policy_get", BodyKind::Async, RunnerKind::Blocking, "notification detail level read" },
    { "desktop_official_account", BodyKind::Async, RunnerKind::Blocking, "official account" },
    { "desktop_official_account_entitlement", BodyKind::Sync, RunnerKind::Blocking, "official account entitlement" },
    { "desktop_offline_holding_status", BodyKind::Async, RunnerKind::Blocking, "offline holding status read" },
    { "desktop_open_external", BodyKind::Async, RunnerKind::Blocking, "open external page" },
    { "desktop_open_local_file", BodyKind::Async, RunnerKind::Blocking, "open local file" },
    { "desktop_open_notification_settings", BodyKind::Async, RunnerKind::Blocking, "open notification settings" },
    // The daemon's command line runs on the blocking pool, never on the
    // window's thread, so a slow daemon cannot freeze the window.
    { "desktop_orvik_archive", BodyKind::Async, RunnerKind::Mutation, "archive ORvik" },
    { "desktop_orvik_default_set", BodyKind::Async, RunnerKind::Mutation, "set default ORvik" },
    { "desktop_orvik_service_start", BodyKind::Async, RunnerKind::AcquiringMutation, "teammate start" },
    { "desktop_orvik_unarchive", BodyKind::Async, RunnerKind::Mutation, "unarchive ORvik" },
    { "desktop_owner_device_list", BodyKind::Async, RunnerKind::Blocking, "phone list" },
    { "desktop_owner_device_pair", BodyKind::Sync, RunnerKind::Blocking, "owner device pair" },
    { "desktop_owner_device_pair_accept", BodyKind::Sync, RunnerKind::Blocking, "owner device pair accept" },
    { "desktop_owner_device_pair_decline", BodyKind::Sync, RunnerKind::Blocking, "owner device pair decline" },
    { "desktop_owner_device_pair_offer", BodyKind::Sync, RunnerKind::Blocking, "owner device pair offer" },
    { "desktop_owner_device_reconcile_job_revive", BodyKind::Async, RunnerKind::AcquiringMutation, "retry phone Team sync" },
    { "desktop_owner_device_reconcile_jobs", BodyKind::Async, RunnerKind::Blocking, "phone Team status" },
    { "desktop_owner_device_rename", BodyKind::Async, RunnerKind::AcquiringMutation, "phone rename" },
    { "desktop_owner_device_revoke", BodyKind::Sync, RunnerKind::Blocking, "owner device revoke" },
    { "desktop_owner_device_revoke_on_orvik", BodyKind::Async, RunnerKind::SettlingMutation, "owner device revoke" },
    { "desktop_owner_line_cancel", BodyKind::Async, RunnerKind::Mutation, "owner line cancel" },
    { "desktop_owner_line_confirm", BodyKind::Async, RunnerKind::Mutation, "owner line confirm" },
    { "desktop_owner_line_mark_read", BodyKind::Async, RunnerKind::Mutation, "direct line mark read" },
    { "desktop_owner_line_operation_status", BodyKind::Async, RunnerKind::Blocking, "owner line operation status" },
    { "desktop_owner_line_pending", BodyKind::Async, RunnerKind::Blocking, "owner line pending read" },
    { "desktop_owner_line_since", BodyKind::Async, RunnerKind::Blocking, "owner line read" },
    { "desktop_owner_line_tell", BodyKind::Async, RunnerKind::Mutation, "owner line send" },
    { "desktop_owner_task_file_action", BodyKind::Async, RunnerKind::Blocking, "owner task file action" },
    { "desktop_owner_task_files", BodyKind::Async, RunnerKind::Blocking, "owner task files" },
    { "desktop_owner_task_projection", BodyKind::Async, RunnerKind::Blocking, "owner task projection" },
    { "desktop_pairing_code_create", BodyKind::Async, RunnerKind::AcquiringMutation, "pairing code create" },
    { "desktop_pairing_request_decide", BodyKind::Async, RunnerKind::Mutation, "pairing decide" },
    { "desktop_pairing_requests", BodyKind::Async, RunnerKind::Blocking, "pairing requests" },
    { "desktop_pick_task_files", BodyKind::Async, RunnerKind::Blocking, "pick task files" },
    { "desktop_projection_connect_bot", BodyKind::Async, RunnerKind::Mutation, "projection connect" },
    { "desktop_projection_disconnect_bot", BodyKind::Async, RunnerKind::Blocking, "projection disconnect" },
    { "desktop_projection_field_office", BodyKind::Async, RunnerKind::Blocking, "field office projection" },
    { "desktop_projection_push", BodyKind::Async, RunnerKind::Mutation, "projection push" },
    { "desktop_projection_snapshot", BodyKind::Async, RunnerKind::Blocking, "projection snapshot" },
    { "desktop_provision_agentd", BodyKind::Async, RunnerKind::Mutation, "agentd provision" },
    { "desktop_quarantine_decide", BodyKind::Async, RunnerKind::Mutation, "quarantine decide" },
    { "desktop_quarantine_items", BodyKind::Async, RunnerKind::Blocking, "quarantine items" },
    { "desktop_reception_invite_records", BodyKind::Async, RunnerKind::Blocking, "public contact records" },
    { "desktop_reception_review_request", BodyKind::Async, RunnerKind::Mutation, "public contact review" },
    { "desktop_reception_revoke_invite", BodyKind::Async, RunnerKind::Mutation, "public contact revoke" },
    { "desktop_reception_rotate_invite", BodyKind::Async, RunnerKind::AcquiringMutation, "public contact rotate" },
    { "desktop_reception_snapshot", BodyKind::Async, RunnerKind::Blocking, "public contact snapshot" },
    { "desktop_recruitment_create_orvik", BodyKind::Async, RunnerKind::Mutation, "recruitment create" },
    { "desktop_recruitment_templates", BodyKind::Async, RunnerKind::Blocking, "recruitment templates" },
    { "desktop_repair_agentd", BodyKind::Async, RunnerKind::Mutation, "service repair" },
    { "desktop_reveal_local_file", BodyKind::Async, RunnerKind::Blocking, "reveal local file" },
    { "desktop_save_local_file_copy", BodyKind::Async, RunnerKind::Mutation, "save file copy" },
    { "desktop_seat_rule_allow", BodyKind::Async, RunnerKind::AcquiringMutation, "seat rule allow" },
    { "desktop_seat_rule_remove", BodyKind::Async, RunnerKind::AcquiringMutation, "seat rule remove" },
    { "desktop_seat_rule_switch", BodyKind::Async, RunnerKind::AcquiringMutation, "seat rule switch" },
    { "desktop_seat_rules_list", BodyKind::Async, RunnerKind::RuntimeRead, "seat rules" },
    { "desktop_send_as", BodyKind::Async, RunnerKind::Mutation, "send as ORvik" },
    { "desktop_session_archive_create", BodyKind::Async, RunnerKind::Mutation, "keep session transcript" },
    { "desktop_session_archive_delete", BodyKind::Async, RunnerKind::Mutation, "delete kept copies" },
    { "desktop_session_archive_list", BodyKind::Async, RunnerKind::Blocking, "kept copies" },
    { "desktop_session_archive_read", BodyKind::Async, RunnerKind::Blocking, "open kept copy" },
    { "desktop_session_context_delete", BodyKind::Async, RunnerKind::Mutation, "recording delete" },
    { "desktop_session_context_status", BodyKind::Async, RunnerKind::Blocking, "recording status" },
    { "desktop_session_context_switch", BodyKind::Async, RunnerKind::Mutation, "recording switch" },
    { "desktop_session_details_list", BodyKind::Async, RunnerKind::Blocking, "session list" },
    { "desktop_session_release_exact", BodyKind::Async, RunnerKind::Mutation, "disconnect session" },
    { "desktop_set_orvik_division", BodyKind::Async, RunnerKind::Mutation, "set division" },
    { "desktop_set_orvik_icon_letters", BodyKind::Async, RunnerKind::Mutation, "icon letters" },
    { "desktop_set_orvik_name", BodyKind::Async, RunnerKind::Mutation, "rename" },
    { "desktop_shift_digest", BodyKind::Async, RunnerKind::Blocking, "shift digest" },
    { "desktop_skill_catalog", BodyKind::Async, RunnerKind::Blocking, "skill catalog" },
    { "desktop_skill_catalog_remove", BodyKind::Async, RunnerKind::Mutation, "skill removal" },
    { "desktop_skill_content_read", BodyKind::Async, RunnerKind::Blocking, "skill content" },
    { "desktop_skill_content_write", BodyKind::Async, RunnerKind::Mutation, "save skill content" },
    { "desktop_skill_import", BodyKind::Async, RunnerKind::Mutation, "skill import" },
    { "desktop_skill_share", BodyKind::Async, RunnerKind::Mutation, "skill share" },
    { "desktop_skill_subscribe_revoke", BodyKind::Async, RunnerKind::Mutation, "stop skill updates" },
    { "desktop_skill_subscriptions", BodyKind::Async, RunnerKind::Blocking, "skill subscriptions" },
    { "desktop_skill_uninstall", BodyKind::Async, RunnerKind::Mutation, "skill uninstall" },
    { "desktop_skill_update_decide", BodyKind::Async, RunnerKind::Mutation, "decide skill update" },
    { "desktop_skill_updates", BodyKind::Async, RunnerKind::Blocking, "skill updates" },
    { "desktop_system_status", BodyKind::Sync, RunnerKind::Blocking, "system status" },
    { "desktop_task_notification_status", BodyKind::Async, RunnerKind::Blocking, "task notification status" },
    { "desktop_team_template_import_confirm", BodyKind::Async, RunnerKind::Mutation, "team template import confirm" },
    { "desktop_team_template_inbox", BodyKind::Async, RunnerKind::Blocking, "team template inbox" },
    { "desktop_team_template_preview", BodyKind::Async, RunnerKind::Mutation, "team template preview" },
    { "desktop_team_template_reject", BodyKind::Async, RunnerKind::Mutation, "team template reject" },
    { "desktop_transfer_decide", BodyKind::Async, RunnerKind::Mutation, "transfer decide" },
    { "desktop_transfer_history", BodyKind::Async, RunnerKind::FlowRead, "transfer history" },
    { "desktop_transfer_local_resource", BodyKind::Async, RunnerKind::Blocking, "transfer local resource" },
    { "desktop_transfer_offers", BodyKind::Async, RunnerKind::FlowRead, "transfer offers" },
    { "desktop_transfer_send", BodyKind::Async, RunnerKind::Mutation, "file send" },
    { "desktop_uninstall", BodyKind::Async, RunnerKind::Blocking, "shared uninstall" },
    { "desktop_uninstall_acknowledge", BodyKind::Async, RunnerKind::Blocking, "shared uninstall exit acknowledgement" },
    { "desktop_uninstall_cancel", BodyKind::Async, RunnerKind::Blocking, "shared uninstall cancellation" },
    { "desktop_uninstall_pending_report", BodyKind::Async, RunnerKind::Blocking, "saved uninstall report discovery" },
    { "desktop_uninstall_report", BodyKind::Async, RunnerKind::Blocking, "shared uninstall report" },
    // Runs on the blocking pool, not the window's thread: the record fetch
    // may take up to 10 s and must not freeze the window meanwhile.
    { "desktop_update_check", BodyKind::Async, RunnerKind::Blocking, "update check" },
    { "desktop_upgrade_import", BodyKind::Sync, RunnerKind::Blocking, "upgrade import" },
    { "desktop_upgrade_status", BodyKind::Sync, RunnerKind::Blocking, "upgrade status" },
    { "desktop_verify_install", BodyKind::Sync, RunnerKind::Blocking, "verify install" },
} };

// Compares the table with the generated registry position by position, so the order counts as well
// as the names. Two rows that changed places fail although both names exist. This is also what
// keeps the table fit for the binary search in `find_command`: its order is pinned to the
// registry's. Byte order can surprise: `desktop_collaboration_proposal_start` stands before
// `desktop_collaboration_proposals`, because an underscore (0x5F) is smaller than an `s` (0x73).
constexpr bool same_names_as_registry()
{
    // The bound is the size of this table, not of the registry. A registry with additional names
    // at its end would pass this loop, which is why the sizes are compared on their own below. A
    // shorter registry would make the loop index past its end, and that cannot be evaluated in a
    // constant expression, so the build stops then too.
    for (std::size_t i = 0; i < kEntries.size(); ++i)
        if (kEntries[i].name != generated::kShellCommands[i])
            return false;
    // Reached only when each row has met its equal. Only names have been compared: the body kind,
    // runner kind and label have no counterpart in this check, so a change to them passes
    // unnoticed.
    return true;
}

// The synchronous bodies that talk to a daemon or run the daemon
// executable. The others are local (files, the clipboard, the notification
// handoff's memory) and stay on the main thread.
constexpr std::array<std::string_view, 13> kWaitsOnDaemon = {
    "desktop_device_connect_offer",
    "desktop_network_mode_get",
    "desktop_network_mode_set",
    "desktop_official_account_entitlement",
    "desktop_owner_device_pair",
    "desktop_owner_device_pair_accept",
    "desktop_owner_device_pair_decline",
    "desktop_owner_device_pair_offer",
    "desktop_owner_device_revoke",
    "desktop_system_status",
    "desktop_upgrade_import",
    "desktop_upgrade_status",
    "desktop_verify_install",
};

// Checks that each name in the waiting list is in the table and has a synchronous body there. It
// catches a misspelt name, a command that was removed, and a body turned asynchronous whose name
// stayed in the list. It works in one direction only: a new synchronous body that talks to a
// daemon but is left out of the list passes, so whoever adds one has to decide and list it by
// hand.
constexpr bool only_synchronous_bodies_wait_on_daemons()
{
    // Goes through the list's declared 13 places. If a name is taken out and the size stays, the
    // last place holds an empty name, which matches no command, and the check fails. So the size
    // has to be lowered together with the list, and raised when a name is added.
    for (auto name : kWaitsOnDaemon) {
        // Starts as false so that a name found in no row is treated like one whose body is
        // asynchronous. `desktop_system_status` turns it true, because its row says Sync.
        // `desktop_group_list` would leave it false, because its row says Async, and a misspelt
        // name would leave it false because no row sets it.
        bool synchronous = false;
        for (auto const& entry : kEntries)
            if (entry.name == name)
                synchronous = entry.kind == BodyKind::Sync;
        // One bad name is enough to fail. The result does not say which name it was, so after an
        // edit look first at the names or rows just changed.
        if (!synchronous)
            return false;
    }
    // An empty list would come here too, since there would be no name to object to.
    return true;
}
// Runs wholly in the compiler. The inner loop does not stop at a match, so it makes 13 times 229,
// or 2977, name comparisons for each build and none while the program runs. To make a listed
// command asynchronous, change its row and take its name out of the list in the same edit, or this
// line stops the build.
static_assert(only_synchronous_bodies_wait_on_daemons(), "a name marked as waiting on a daemon is no synchronous body");

// A command added to the registry and not here, or the reverse, stops the
// build: the sizes must agree and so must every name.
static_assert(kEntries.size() == generated::kShellCommands.size(), "the handler and the command registry differ");
// Needs the size check above as its partner: that one catches a registry with more names, this one
// a name that differs or stands elsewhere. A row forgotten while the size stays at 229 leaves an
// empty entry at the end, whose name cannot equal a real command, so it fails here. To add a
// command, put its row at the registry's position for it and raise 229 both on `kEntries` and on
// the catalog below.
static_assert(same_names_as_registry(), "the handler and the command registry name different commands");

}

// `kEntries` sits in the unnamed namespace and cannot be named from another source file; this copy
// stands outside it under its own name. The checks above ran on `kEntries`, and since this is a
// plain copy that is constant too, what they proved about names and order holds here. The size is
// written out again and must agree with the one on `kEntries`, because arrays of different sizes
// do not convert into each other.
std::array<CommandEntry, 229> const kCommandCatalog = kEntries;

// Finds a command by its exact name, or gives null when there is none, so a caller must test the
// result before using it. Capitals, spaces and partial names are not forgiven. The pointer leads
// into the catalog itself, which lives as long as the program: it may be kept, it must not be
// freed, and two lookups of one name give the same address.
CommandEntry const* find_command(std::string_view name)
{
    // Binary search for the first row whose name is not smaller than the one asked for. With 229
    // rows that takes about eight comparisons in place of a walk through the table. It relies on
    // ascending byte order: a row out of place could hide itself or its neighbours from the search
    // while still being in the table. The comparison takes an entry on the left and a bare name on
    // the right, so no entry has to be built just to search.
    auto found = std::lower_bound(kCommandCatalog.begin(), kCommandCatalog.end(), name,
                                  [](CommandEntry const& entry, std::string_view key) { return entry.name < key; });
    // The search gives a place, not a match, so both tests are needed. A name greater than the
    // last row, `desktop_verify_install`, gives the end, which must not be read; hence that test
    // comes first. Other unknown names land on a neighbour: `desktop_group` lands on
    // `desktop_group_attachment_cancel`, and `desktop_group_list` with a trailing space lands on
    // `desktop_group_members`. An empty name lands on the first row. In each case the names differ
    // and the answer is null.
    if (found == kCommandCatalog.end() || found->name != name)
        return nullptr;
    // Turns the iterator into a plain pointer to the row in the catalog. No entry is copied, so
    // the caller sees the same name, kinds and label as the table holds.
    return &*found;
}

// Tells the synchronous bodies that wait on a daemon from the local ones, which the list above
// leaves on the main thread. False therefore has two meanings: the body is asynchronous, or it is
// synchronous and local. A caller that needs to know which must look at the entry's kind as well.
bool waits_on_daemon(CommandEntry const& entry)
{
    // The kind is tested first, so an asynchronous entry is answered without searching the list.
    // `desktop_system_status` is Sync and listed, which gives true; `desktop_copy_pairing_code` is
    // Sync but not listed, which gives false; `desktop_group_list` is Async and stops at the first
    // test. The search compares the names' text, not their addresses, so an entry that is a copy
    // of a catalog row gets the same answer. The list is short and is walked from the front, so
    // its order does not matter.
    return entry.kind == BodyKind::Sync && std::ranges::find(kWaitsOnDaemon, entry.name) != kWaitsOnDaemon.end();
}

}
