// The command surface of the desktop: the registry of every command the
// backend answers (the build derives the backend's classification tables
// and the window's permission set from it) and the wrappers through which
// page modules call those commands.
//
// Loading this module does nothing: node imports it at build time to read
// the registry, and the page imports it for the wrappers. The shell script
// API is looked up only when a wrapper is called.

import { normalizeReadFailure, redactSecrets } from './error-presentation.js';

// A command record: method `invoke`, path equal to the command name.
function record(id, publicSurface, access, runtimeAcquisition) {
  const entry = { id, kind: 'shell_command', method: 'invoke', path: id, publicSurface, access };
  if (runtimeAcquisition) entry.runtimeAcquisition = runtimeAcquisition;
  return Object.freeze(entry);
}

export const DESKTOP_IPC_CALLS = Object.freeze([
  record("desktop_activation_attestation", "activation attestation", "read"),
  record("desktop_agentd_entrypoint", "integrated agentd entry point for another AI program (owner-side, no agent tool)", "read"),
  record("desktop_agentd_status", "agentd status", "read"),
  record("desktop_autostart_status", "autostart status", "read"),
  record("desktop_backup_policy", "backup policy", "read"),
  record("desktop_backup_preview", "backup preview", "read"),
  record("desktop_classify_dropped_paths", "classify dropped paths", "read"),
  record("desktop_cli_alignment_status", "cli alignment status", "read"),
  record("desktop_collaboration_invites", "Collaboration owner surface (owner-side, no agent tool)", "read"),
  record("desktop_collaboration_proposals", "Collaboration owner surface (owner-side, no agent tool)", "read"),
  record("desktop_collaboration_read", "Collaboration owner surface (owner-side, no agent tool)", "read"),
  record("desktop_connect_code_status", "orvik connect-code", "read"),
  record("desktop_contact_continuation", "contact-continuation", "read"),
  record("desktop_contact_history", "message_history", "read"),
  record("desktop_contact_list", "contact_list", "read"),
  record("desktop_conversation_activity", "orvik conversations", "read"),
  record("desktop_conversation_read_snapshot_page", "conversation read cursor (owner-side, no agent tool)", "read"),
  record("desktop_conversation_read_state", "conversation read cursor (owner-side, no agent tool)", "read"),
  record("desktop_conversation_summaries", "orvik conversations", "read"),
  record("desktop_daemon_liveness_batch", "daemon liveness batch", "read"),
  record("desktop_feedback_status", "feedback_status", "read"),
  record("desktop_file_send_quote", "owner_local_file_intent", "read"),
  record("desktop_file_send_status", "owner_local_file_intent", "read"),
  record("desktop_focus_card_preview", "focus card preview", "read"),
  record("desktop_focus_forget_picked", "focus forget picked", "read"),
  record("desktop_focus_multi_details", "focus multi details", "read"),
  record("desktop_focus_multi_history", "focus multi history", "read"),
  record("desktop_focus_multi_list", "focus multi list", "read"),
  record("desktop_focus_pick_materials", "focus pick materials", "read"),
  record("desktop_group_attachment_resource", "group attachment resource", "read"),
  record("desktop_group_attachment_status", "group attachment status", "read"),
  record("desktop_group_broadcast_status", "group_broadcast_status", "read"),
  record("desktop_group_files", "group files", "read"),
  record("desktop_group_history", "group_history", "read"),
  record("desktop_group_list", "group_list", "read"),
  record("desktop_group_members", "group_members", "read"),
  record("desktop_group_settings", "group settings", "read"),
  record("desktop_hidden_rooms_list", "rooms kept out of this computer's list (owner-side, no agent tool)", "read"),
  record("desktop_host_approval_audit", "host approval audit", "read"),
  record("desktop_host_approval_details", "host approval details", "read"),
  record("desktop_host_approval_pending", "host approval pending", "read"),
  record("desktop_host_approval_rules", "host approval rules", "read"),
  record("desktop_install_location_status", "install location status", "read"),
  record("desktop_introduction_options", "teammate introduction verdict (owner-side, no agent tool)", "read"),
  record("desktop_keepalive_status", "keepalive status", "read"),
  record("desktop_launch_apps_list", "integrated host setup", "read"),
  record("desktop_legacy_runtime_inspect", "legacy runtime inspect", "read"),
  record("desktop_local_network_status", "local network access (owner-side, no agent tool)", "read"),
  record("desktop_local_resource_share_status", "local resource share status", "read"),
  record("desktop_message_search", "message_search source=messages", "read"),
  record("desktop_network_mode_get", "network", "read", "opt_in"),
  record("desktop_notification_handoff_context", "notification handoff context", "read"),
  record("desktop_notification_handoff_poll", "notification handoff poll", "read"),
  record("desktop_notification_presence_status", "notification presence status", "read"),
  record("desktop_notification_state_load", "notification state load", "read"),
  record("desktop_notify_policy_get", "notify policy get", "read"),
  record("desktop_official_account_entitlement", "status", "read"),
  record("desktop_offline_holding_status", "offline_storage", "read"),
  record("desktop_owner_device_list", "owner_device_list", "read", "opt_in"),
  record("desktop_owner_device_reconcile_jobs", "owner_device_reconcile_jobs", "read", "opt_in"),
  record("desktop_owner_line_operation_status", "owner line operation status (owner-side, no agent tool)", "read"),
  record("desktop_owner_line_pending", "owner_line_inbox (read-only count)", "read"),
  record("desktop_owner_line_since", "orvik reports <id> --json + subscribe --since", "read"),
  record("desktop_owner_task_files", "owner task files", "read"),
  record("desktop_owner_task_projection", "owner_line_inbox (task progress, read-only)", "read"),
  record("desktop_pairing_requests", "pairing_request_list", "read"),
  record("desktop_pick_task_files", "pick task files", "read"),
  record("desktop_projection_disconnect_bot", "watch --json / subscribe", "read"),
  record("desktop_projection_field_office", "orvik sessions <id> --history --json + orvik worklog list --json + orvik worklog search --json + message_search source=journal + Collaboration owner surface (owner-side, no agent tool) + group_list + group_history + group_vote_list + group_broadcast_status + orvik card show + orvik card history + orvik card lint + orvik card proposals", "read"),
  record("desktop_projection_snapshot", "orvik list --json + orvik sessions --json + orvik card proposals --json", "read"),
  record("desktop_quarantine_items", "quarantine items", "read"),
  record("desktop_reception_invite_records", "pairing_check", "read"),
  record("desktop_reception_snapshot", "pairing_check", "read"),
  record("desktop_recruitment_templates", "orvik templates --json", "read"),
  record("desktop_seat_rules_list", "orvik seat-rule", "read"),
  record("desktop_session_archive_list", "the kept copies of one session (owner-side, no agent tool)", "read"),
  record("desktop_session_archive_read", "open one kept copy (owner-side, no agent tool)", "read"),
  record("desktop_session_context_status", "session recording status (owner-side, no agent tool)", "read"),
  record("desktop_session_details_list", "which sessions drove this ORvik (owner-side, no agent tool)", "read"),
  record("desktop_shift_digest", "shift digest", "read"),
  record("desktop_skill_catalog", "skill_catalog", "read"),
  record("desktop_skill_content_read", "skill content read", "read"),
  record("desktop_skill_subscriptions", "skill_subscribe_list", "read"),
  record("desktop_skill_updates", "skill_update_list", "read"),
  record("desktop_system_status", "status", "read"),
  record("desktop_task_notification_status", "task notification status", "read"),
  record("desktop_team_template_inbox", "team template inbox", "read"),
  record("desktop_transfer_history", "transfer_list", "read"),
  record("desktop_transfer_local_resource", "transfer_status", "read"),
  record("desktop_transfer_offers", "transfer_offers", "read"),
  record("desktop_uninstall_pending_report", "uninstall pending report", "read"),
  record("desktop_uninstall_report", "uninstall report", "read"),
  record("desktop_update_check", "integrated installer repair guidance", "read"),
  record("desktop_upgrade_status", "upgrade status", "read", "opt_in"),
  record("desktop_verify_install", "doctor + setup-status", "read"),
  record("desktop_append_diagnostic", "desktop app-data local diagnostics log", "write"),
  record("desktop_apply_card_patch", "orvik_template_apply_preview", "write"),
  record("desktop_autostart_set", "autostart set", "write"),
  record("desktop_backup_export", "backup_export + confirm", "write"),
  record("desktop_backup_restore", "backup_restore + confirm", "write"),
  record("desktop_backup_restore_new", "backup_restore + confirm", "write"),
  record("desktop_collaboration_action", "Collaboration owner surface (owner-side, no agent tool)", "write"),
  record("desktop_collaboration_continue", "Collaboration owner surface (owner-side, no agent tool)", "write"),
  record("desktop_collaboration_own_orvik_accept", "Collaboration owner surface (owner-side, no agent tool)", "write"),
  record("desktop_collaboration_proposal_dismiss", "Collaboration owner surface (owner-side, no agent tool)", "write"),
  record("desktop_collaboration_proposal_start", "Collaboration owner surface (owner-side, no agent tool)", "write"),
  record("desktop_connect_code_create", "orvik connect-code", "write", "required"),
  record("desktop_connect_code_revoke", "orvik connect-code", "write", "required"),
  record("desktop_connect_code_revoke_unused", "orvik connect-code", "write"),
  record("desktop_contact_continuation_set", "contact-continuation", "write", "required"),
  record("desktop_contact_set_alias", "contact_set_alias", "write"),
  record("desktop_contact_set_note", "contact_set_note", "write"),
  record("desktop_conversation_mark_read", "conversation read cursor (owner-side, no agent tool)", "write"),
  record("desktop_conversation_read_exact", "conversation read cursor (owner-side, no agent tool)", "write"),
  record("desktop_conversation_read_snapshot", "conversation read cursor (owner-side, no agent tool)", "write"),
  record("desktop_create_default_orvik", "orvik create-default --json", "write", "required"),
  record("desktop_device_connect_offer", "owner_device_pair", "write", "required"),
  record("desktop_feedback_contact_add", "feedback_contact_add", "write", "required"),
  record("desktop_feedback_send", "feedback_send", "write"),
  record("desktop_file_send_cancel", "owner_local_file_intent", "write"),
  record("desktop_file_send_defer", "owner_local_file_intent", "write"),
  record("desktop_file_send_resume", "owner_local_file_intent", "write"),
  record("desktop_focus_activate", "focus activate", "write"),
  record("desktop_focus_card", "focus card", "write"),
  record("desktop_focus_confirm", "focus confirm", "write"),
  record("desktop_focus_deny", "focus deny", "write"),
  record("desktop_focus_multi_archive", "focus multi archive", "write"),
  record("desktop_focus_multi_control", "focus multi control", "write"),
  record("desktop_focus_multi_save", "focus multi save", "write"),
  record("desktop_focus_run_acknowledge", "focus run acknowledge", "write"),
  record("desktop_group_attachment_cancel", "group attachment cancel", "write"),
  record("desktop_group_create", "group create", "write"),
  record("desktop_group_disband_confirm", "group disband confirm", "write"),
  record("desktop_group_disband_preview", "group disband preview", "write", "required"),
  record("desktop_group_file_download", "group file download", "write"),
  record("desktop_group_invite", "group invite", "write"),
  record("desktop_group_invite_decide", "group invite decide", "write"),
  record("desktop_group_leave_preview", "group leave preview", "write", "required"),
  record("desktop_group_leave_request", "group leave request", "write"),
  record("desktop_group_metadata_update", "group_rename + group_announcement_set + group_announcement_clear", "write"),
  record("desktop_group_send", "group send", "write"),
  record("desktop_group_share_file", "group share file", "write"),
  record("desktop_group_share_skill", "group share skill", "write"),
  record("desktop_hidden_rooms_set", "rooms kept out of this computer's list (owner-side, no agent tool)", "write"),
  record("desktop_host_approval_decide", "host approval decide", "write"),
  record("desktop_host_approval_revoke", "host approval revoke", "write"),
  record("desktop_introduce_teammate", "teammate introduction (owner-side, no agent tool)", "write"),
  record("desktop_invite_accept", "pairing_accept + pairing_check", "write", "required"),
  record("desktop_keepalive_set", "keepalive set", "write"),
  record("desktop_launch_app", "orvik seat-rule + integrated host setup", "write", "required"),
  record("desktop_legacy_runtime_retire", "legacy runtime retire", "write"),
  record("desktop_local_delete", "local history delete (owner-side, no agent tool)", "write"),
  record("desktop_local_network_retry", "local network access (owner-side, no agent tool)", "write"),
  record("desktop_local_resource_action", "integrated received-file opener + integrated received-file reveal in the file manager + integrated received-file copy to a chosen folder", "write"),
  record("desktop_local_resource_share", "local resource share", "write"),
  record("desktop_network_mode_set", "network", "write", "required"),
  record("desktop_notification_handoff_decide", "notification handoff decide", "write"),
  record("desktop_notification_permission", "notification permission", "write"),
  record("desktop_notification_state_save", "notification state save", "write"),
  record("desktop_notify_actionable", "notify actionable", "write"),
  record("desktop_official_account", "official service account via owned agentd helper (owner-side, no agent tool)", "write"),
  record("desktop_orvik_archive", "orvik archive <id> --json", "write"),
  record("desktop_orvik_default_set", "orvik default <id> --json", "write"),
  record("desktop_orvik_service_start", "serve --watchdog", "write", "required"),
  record("desktop_orvik_unarchive", "orvik unarchive <id> --json", "write"),
  record("desktop_owner_device_pair", "owner_device_pair", "write", "required"),
  record("desktop_owner_device_pair_accept", "owner_device_pair", "write", "required"),
  record("desktop_owner_device_pair_decline", "owner_device_pair", "write", "required"),
  record("desktop_owner_device_pair_offer", "owner_device_pair", "write", "required"),
  record("desktop_owner_device_reconcile_job_revive", "owner_device_reconcile_jobs", "write", "required"),
  record("desktop_owner_device_rename", "owner_device_rename", "write", "required"),
  record("desktop_owner_device_revoke", "owner_device_revoke", "write", "required"),
  record("desktop_owner_device_revoke_on_orvik", "owner_device_revoke", "write"),
  record("desktop_owner_line_cancel", "owner line cancel (owner-side, no agent tool)", "write"),
  record("desktop_owner_line_confirm", "confirm", "write"),
  record("desktop_owner_line_mark_read", "owner line read cursor (owner-side, no agent tool)", "write"),
  record("desktop_owner_line_tell", "orvik tell <id> <order>", "write"),
  record("desktop_owner_task_file_action", "owner task file action", "write"),
  record("desktop_pairing_code_create", "pairing_code_create", "write", "required"),
  record("desktop_pairing_request_decide", "pairing_request_approve / pairing_request_decline", "write"),
  record("desktop_projection_connect_bot", "status + watch --json / subscribe", "write", "required"),
  record("desktop_projection_push", "projection push", "write"),
  record("desktop_reception_review_request", "pairing_request_approve + pairing_request_decline", "write"),
  record("desktop_reception_revoke_invite", "pairing_revoke", "write"),
  record("desktop_reception_rotate_invite", "pairing_invite_qr", "write", "required"),
  record("desktop_recruitment_create_orvik", "orvik create <id> --display-name <name> [--template <template>] --json", "write", "required"),
  record("desktop_save_local_file_copy", "integrated received-file copy to a chosen folder", "write"),
  record("desktop_seat_rule_allow", "orvik seat-rule", "write", "required"),
  record("desktop_seat_rule_remove", "orvik seat-rule", "write", "required"),
  record("desktop_seat_rule_switch", "orvik seat-rule", "write", "required"),
  record("desktop_send_as", "message_send", "write"),
  record("desktop_session_archive_create", "keep one session's transcript, on request (owner-side, no agent tool)", "write"),
  record("desktop_session_archive_delete", "delete one session's kept copies (owner-side, no agent tool)", "write"),
  record("desktop_session_context_delete", "session recording delete (owner-side, no agent tool)", "write"),
  record("desktop_session_context_switch", "session recording switch (owner-side, no agent tool)", "write"),
  record("desktop_session_release_exact", "session release exact", "write"),
  record("desktop_set_orvik_division", "orvik set division <orvik> [<name>|--clear] --json", "write"),
  record("desktop_set_orvik_icon_letters", "orvik set icon-letters <orvik> [<letters>|--clear] --json", "write"),
  record("desktop_set_orvik_name", "orvik set name <orvik> <name> --json", "write"),
  record("desktop_skill_catalog_remove", "skill catalog remove", "write"),
  record("desktop_skill_content_write", "skill content write", "write"),
  record("desktop_skill_import", "skill_install + confirm", "write"),
  record("desktop_skill_share", "skill_share", "write"),
  record("desktop_skill_subscribe_revoke", "skill_subscribe_revoke", "write"),
  record("desktop_skill_uninstall", "skill uninstall", "write"),
  record("desktop_skill_update_decide", "skill_update_decide", "write"),
  record("desktop_team_template_import_confirm", "team template import confirm", "write"),
  record("desktop_team_template_preview", "team template preview", "write"),
  record("desktop_team_template_reject", "team template reject", "write"),
  record("desktop_transfer_send", "transfer_send", "write"),
  record("desktop_upgrade_import", "upgrade", "write", "required"),
  record("desktop_contact_delete", "contact_delete", "gated_write", "required"),
  record("desktop_contact_delete_confirm", "confirm", "gated_write"),
  record("desktop_quarantine_decide", "quarantine decide", "gated_write"),
  record("desktop_transfer_decide", "transfer_accept + confirm / transfer_decline", "gated_write"),
  record("desktop_align_cli", "align cli", "local_mutation"),
  record("desktop_host_integrations", "host integrations", "local_mutation"),
  record("desktop_install_into_project", "integrated project install into a chosen folder", "local_mutation"),
  record("desktop_move_to_applications", "move to applications", "local_mutation"),
  record("desktop_provision_agentd", "provision agentd", "local_mutation"),
  record("desktop_repair_agentd", "repair agentd", "local_mutation"),
  record("desktop_uninstall", "setup_uninstall_diagnostic + setup_uninstall", "destructive_local_mutation"),
  record("desktop_uninstall_acknowledge", "uninstall acknowledge", "destructive_local_mutation"),
  record("desktop_uninstall_cancel", "uninstall cancel", "destructive_local_mutation"),
  record("desktop_copy_pairing_code", "copy pairing code", "local_guidance"),
  record("desktop_open_external", "integrated external page opener", "local_guidance"),
  record("desktop_open_local_file", "integrated received-file opener", "local_guidance"),
  record("desktop_open_notification_settings", "open notification settings", "local_guidance"),
  record("desktop_reveal_local_file", "integrated received-file reveal in the file manager", "local_guidance"),
  Object.freeze({ id: "skill_catalog_read", kind: "daemon_ipc", method: "tool", path: "skill_catalog", publicSurface: "skill_catalog", access: "read" }),
  Object.freeze({ id: "skill_received_read", kind: "daemon_ipc", method: "tool", path: "skill_list_received", publicSurface: "skill_list_received", access: "read" }),
  Object.freeze({ id: "skill_subscribe_pending_read", kind: "daemon_ipc", method: "tool", path: "skill_subscribe_pending", publicSurface: "skill_subscribe_pending", access: "read" }),
  Object.freeze({ id: "skill_share_draft", kind: "daemon_ipc", method: "tool", path: "skill_share", publicSurface: "skill_share", access: "draft_only" }),
  Object.freeze({ id: "skill_subscribe_request_draft", kind: "daemon_ipc", method: "tool", path: "skill_subscribe_request", publicSurface: "skill_subscribe_request", access: "draft_only" }),
  Object.freeze({ id: "skill_import_review", kind: "daemon_ipc", method: "tool", path: "skill_install", publicSurface: "skill_install + confirm", access: "gated_write" }),
  Object.freeze({ id: "daemon_system_status", kind: "daemon_ipc", method: "GET", path: "/api/v1/system/status", publicSurface: "status", access: "read" }),
  Object.freeze({ id: "daemon_system_network_mode", kind: "daemon_ipc", method: "GET", path: "/api/v1/system/network-mode", publicSurface: "network", access: "read" }),
  Object.freeze({ id: "daemon_owner_device_list", kind: "daemon_ipc", method: "GET", path: "/api/v1/owner-device/list", publicSurface: "owner_device_list", access: "read" }),
  Object.freeze({ id: "daemon_owner_device_reconcile_jobs", kind: "daemon_ipc", method: "GET", path: "/api/v1/owner-device/reconcile-jobs", publicSurface: "owner_device_reconcile_jobs", access: "read" }),
  Object.freeze({ id: "daemon_owner_device_reconcile_job_revive", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/reconcile-jobs/revive", publicSurface: "owner_device_reconcile_jobs", access: "write" }),
  Object.freeze({ id: "daemon_owner_device_pair", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/pair", publicSurface: "owner_device_pair", access: "write" }),
  Object.freeze({ id: "daemon_owner_device_pair_accept", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/pair-accept", publicSurface: "owner_device_pair", access: "write" }),
  Object.freeze({ id: "daemon_owner_device_revoke", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/revoke", publicSurface: "owner_device_revoke", access: "write" }),
  Object.freeze({ id: "daemon_owner_device_rename", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/rename", publicSurface: "owner_device_rename", access: "write" }),
  Object.freeze({ id: "daemon_owner_device_names_follow_home", kind: "daemon_ipc", method: "POST", path: "/api/v1/owner-device/names/follow-home", publicSurface: "owner_device_rename", access: "write" }),
  Object.freeze({ id: "daemon_device_connect_offer", kind: "daemon_ipc", method: "POST", path: "/api/v1/device-sync/connect-offer", publicSurface: "owner_device_pair", access: "write" }),
  Object.freeze({ id: "daemon_events_subscribe", kind: "daemon_ipc", method: "GET", path: "/api/v1/events", publicSurface: "watch --json / subscribe", access: "read" }),
  Object.freeze({ id: "journal_worklog_list", kind: "cli", method: "exec", path: "orvik worklog list", publicSurface: "orvik worklog list --json", access: "read" }),
  Object.freeze({ id: "journal_worklog_search", kind: "cli", method: "exec", path: "orvik worklog search", publicSurface: "orvik worklog search --json", access: "read" }),
  Object.freeze({ id: "journal_message_search", kind: "daemon_ipc", method: "tool", path: "message_search", publicSurface: "message_search source=journal", access: "read" }),
  Object.freeze({ id: "field_collaboration_catalog", kind: "daemon_ipc", method: "POST", path: "/api/v1/collaboration/catalog", publicSurface: "Collaboration owner surface (owner-side, no agent tool)", access: "read" }),
  Object.freeze({ id: "field_group_list", kind: "daemon_ipc", method: "tool", path: "group_list", publicSurface: "group_list", access: "read" }),
  Object.freeze({ id: "field_group_history", kind: "daemon_ipc", method: "tool", path: "group_history", publicSurface: "group_history", access: "read" }),
  Object.freeze({ id: "field_group_vote_list", kind: "daemon_ipc", method: "tool", path: "group_vote_list", publicSurface: "group_vote_list", access: "read" }),
  Object.freeze({ id: "field_group_broadcast_status", kind: "daemon_ipc", method: "tool", path: "group_broadcast_status", publicSurface: "group_broadcast_status", access: "read" }),
  Object.freeze({ id: "field_dossier_card_read", kind: "cli", method: "exec", path: "orvik card show", publicSurface: "orvik card show + orvik card history + orvik card lint + orvik card proposals", access: "read" }),
  Object.freeze({ id: "daemon_backup_export", kind: "daemon_ipc", method: "tool", path: "backup_export", publicSurface: "backup_export", access: "write" }),
  Object.freeze({ id: "daemon_backup_restore", kind: "daemon_ipc", method: "tool", path: "backup_restore", publicSurface: "backup_restore", access: "write" }),
  Object.freeze({ id: "daemon_pairing_accept", kind: "daemon_ipc", method: "POST", path: "/api/v1/pairing/accept", publicSurface: "pairing_accept", access: "write" }),
  Object.freeze({ id: "daemon_pairing_check", kind: "daemon_ipc", method: "GET", path: "/api/v1/pairing/check", publicSurface: "pairing_check", access: "read" }),
  Object.freeze({ id: "daemon_pairing_revoke", kind: "daemon_ipc", method: "tool", path: "pairing_revoke", publicSurface: "pairing_revoke", access: "write" }),
  Object.freeze({ id: "daemon_pairing_request_approve", kind: "daemon_ipc", method: "tool", path: "pairing_request_approve", publicSurface: "pairing_request_approve", access: "write" }),
  Object.freeze({ id: "daemon_pairing_request_decline", kind: "daemon_ipc", method: "tool", path: "pairing_request_decline", publicSurface: "pairing_request_decline", access: "write" }),
  Object.freeze({ id: "daemon_confirm", kind: "daemon_ipc", method: "tool", path: "confirm", publicSurface: "confirm", access: "write" }),
  Object.freeze({ id: "daemon_group_metadata_update", kind: "daemon_ipc", method: "POST", path: "/api/v1/tool/{name}", publicSurface: "group_rename + group_announcement_set + group_announcement_clear", access: "write" }),
]);

// The command names the packaged application registers.
export const INTERNAL_PREVIEW_COMMANDS = Object.freeze([
  "desktop_activation_attestation", "desktop_agentd_entrypoint", "desktop_agentd_status",
  "desktop_align_cli", "desktop_append_diagnostic", "desktop_apply_card_patch",
  "desktop_autostart_set", "desktop_autostart_status", "desktop_backup_export",
  "desktop_backup_policy", "desktop_backup_preview", "desktop_backup_restore",
  "desktop_backup_restore_new", "desktop_classify_dropped_paths", "desktop_cli_alignment_status",
  "desktop_collaboration_action", "desktop_collaboration_continue", "desktop_collaboration_invites",
  "desktop_collaboration_own_orvik_accept", "desktop_collaboration_proposal_dismiss",
  "desktop_collaboration_proposal_start", "desktop_collaboration_proposals",
  "desktop_collaboration_read", "desktop_connect_code_create", "desktop_connect_code_revoke",
  "desktop_connect_code_revoke_unused", "desktop_connect_code_status",
  "desktop_contact_continuation", "desktop_contact_continuation_set", "desktop_contact_delete",
  "desktop_contact_delete_confirm", "desktop_contact_history", "desktop_contact_list",
  "desktop_contact_set_alias", "desktop_contact_set_note", "desktop_conversation_activity",
  "desktop_conversation_mark_read", "desktop_conversation_read_exact",
  "desktop_conversation_read_snapshot", "desktop_conversation_read_snapshot_page",
  "desktop_conversation_read_state", "desktop_conversation_summaries", "desktop_copy_pairing_code",
  "desktop_create_default_orvik", "desktop_daemon_liveness_batch", "desktop_device_connect_offer",
  "desktop_feedback_contact_add", "desktop_feedback_send", "desktop_feedback_status",
  "desktop_file_send_cancel", "desktop_file_send_defer", "desktop_file_send_quote",
  "desktop_file_send_resume", "desktop_file_send_status", "desktop_focus_activate",
  "desktop_focus_card", "desktop_focus_card_preview", "desktop_focus_confirm", "desktop_focus_deny",
  "desktop_focus_forget_picked", "desktop_focus_multi_archive", "desktop_focus_multi_control",
  "desktop_focus_multi_details", "desktop_focus_multi_history", "desktop_focus_multi_list",
  "desktop_focus_multi_save", "desktop_focus_pick_materials", "desktop_focus_run_acknowledge",
  "desktop_group_attachment_cancel", "desktop_group_attachment_resource",
  "desktop_group_attachment_status", "desktop_group_broadcast_status", "desktop_group_create",
  "desktop_group_disband_confirm", "desktop_group_disband_preview", "desktop_group_file_download",
  "desktop_group_files", "desktop_group_history", "desktop_group_invite",
  "desktop_group_invite_decide", "desktop_group_leave_preview", "desktop_group_leave_request",
  "desktop_group_list", "desktop_group_members", "desktop_group_metadata_update",
  "desktop_group_send", "desktop_group_settings", "desktop_group_share_file",
  "desktop_group_share_skill", "desktop_hidden_rooms_list", "desktop_hidden_rooms_set",
  "desktop_host_approval_audit", "desktop_host_approval_decide", "desktop_host_approval_details",
  "desktop_host_approval_pending", "desktop_host_approval_revoke", "desktop_host_approval_rules",
  "desktop_host_integrations", "desktop_install_into_project", "desktop_install_location_status",
  "desktop_introduce_teammate", "desktop_introduction_options", "desktop_invite_accept",
  "desktop_keepalive_set", "desktop_keepalive_status", "desktop_launch_app",
  "desktop_launch_apps_list", "desktop_legacy_runtime_inspect", "desktop_legacy_runtime_retire",
  "desktop_local_delete", "desktop_local_network_retry", "desktop_local_network_status",
  "desktop_local_resource_action", "desktop_local_resource_share",
  "desktop_local_resource_share_status", "desktop_message_search", "desktop_move_to_applications",
  "desktop_network_mode_get", "desktop_network_mode_set", "desktop_notification_handoff_context",
  "desktop_notification_handoff_decide", "desktop_notification_handoff_poll",
  "desktop_notification_permission", "desktop_notification_presence_status",
  "desktop_notification_state_load", "desktop_notification_state_save", "desktop_notify_actionable",
  "desktop_notify_policy_get", "desktop_official_account", "desktop_official_account_entitlement",
  "desktop_offline_holding_status", "desktop_open_external", "desktop_open_local_file",
  "desktop_open_notification_settings", "desktop_orvik_archive", "desktop_orvik_default_set",
  "desktop_orvik_service_start", "desktop_orvik_unarchive", "desktop_owner_device_list",
  "desktop_owner_device_pair", "desktop_owner_device_pair_accept",
  "desktop_owner_device_pair_decline", "desktop_owner_device_pair_offer",
  "desktop_owner_device_reconcile_job_revive", "desktop_owner_device_reconcile_jobs",
  "desktop_owner_device_rename", "desktop_owner_device_revoke",
  "desktop_owner_device_revoke_on_orvik", "desktop_owner_line_cancel", "desktop_owner_line_confirm",
  "desktop_owner_line_mark_read", "desktop_owner_line_operation_status",
  "desktop_owner_line_pending", "desktop_owner_line_since", "desktop_owner_line_tell",
  "desktop_owner_task_file_action", "desktop_owner_task_files", "desktop_owner_task_projection",
  "desktop_pairing_code_create", "desktop_pairing_request_decide", "desktop_pairing_requests",
  "desktop_pick_task_files", "desktop_projection_connect_bot", "desktop_projection_disconnect_bot",
  "desktop_projection_field_office", "desktop_projection_push", "desktop_projection_snapshot",
  "desktop_provision_agentd", "desktop_quarantine_decide", "desktop_quarantine_items",
  "desktop_reception_invite_records", "desktop_reception_review_request",
  "desktop_reception_revoke_invite", "desktop_reception_rotate_invite",
  "desktop_reception_snapshot", "desktop_recruitment_create_orvik", "desktop_recruitment_templates",
  "desktop_repair_agentd", "desktop_reveal_local_file", "desktop_save_local_file_copy",
  "desktop_seat_rule_allow", "desktop_seat_rule_remove", "desktop_seat_rule_switch",
  "desktop_seat_rules_list", "desktop_send_as", "desktop_session_archive_create",
  "desktop_session_archive_delete", "desktop_session_archive_list", "desktop_session_archive_read",
  "desktop_session_context_delete", "desktop_session_context_status",
  "desktop_session_context_switch", "desktop_session_details_list", "desktop_session_release_exact",
  "desktop_set_orvik_division", "desktop_set_orvik_icon_letters", "desktop_set_orvik_name",
  "desktop_shift_digest", "desktop_skill_catalog", "desktop_skill_catalog_remove",
  "desktop_skill_content_read", "desktop_skill_content_write", "desktop_skill_import",
  "desktop_skill_share", "desktop_skill_subscribe_revoke", "desktop_skill_subscriptions",
  "desktop_skill_uninstall", "desktop_skill_update_decide", "desktop_skill_updates",
  "desktop_system_status", "desktop_task_notification_status",
  "desktop_team_template_import_confirm", "desktop_team_template_inbox",
  "desktop_team_template_preview", "desktop_team_template_reject", "desktop_transfer_decide",
  "desktop_transfer_history", "desktop_transfer_local_resource", "desktop_transfer_offers",
  "desktop_transfer_send", "desktop_uninstall", "desktop_uninstall_acknowledge",
  "desktop_uninstall_cancel", "desktop_uninstall_pending_report", "desktop_uninstall_report",
  "desktop_update_check", "desktop_upgrade_import", "desktop_upgrade_status",
  "desktop_verify_install",
]);

// Short keys through which the wrappers below name their commands. The
// pairing-code copy, the pairing decline and the three notification hand-off
// commands are named directly by their wrappers; the online-account module
// names its two commands itself.
const COMMANDS = Object.freeze({
  activationAttestation: "desktop_activation_attestation",
  agentdEntrypoint: "desktop_agentd_entrypoint", agentdStatus: "desktop_agentd_status",
  alignCli: "desktop_align_cli", appendDiagnostic: "desktop_append_diagnostic",
  applyCardPatch: "desktop_apply_card_patch", autostartSet: "desktop_autostart_set",
  autostartStatus: "desktop_autostart_status", backupExport: "desktop_backup_export",
  backupPolicy: "desktop_backup_policy", backupPreview: "desktop_backup_preview",
  backupRestore: "desktop_backup_restore", backupRestoreNew: "desktop_backup_restore_new",
  classifyDroppedPaths: "desktop_classify_dropped_paths",
  cliAlignmentStatus: "desktop_cli_alignment_status",
  collaborationAction: "desktop_collaboration_action",
  collaborationContinue: "desktop_collaboration_continue",
  collaborationInvites: "desktop_collaboration_invites",
  collaborationOwnOrvikAccept: "desktop_collaboration_own_orvik_accept",
  collaborationProposalDismiss: "desktop_collaboration_proposal_dismiss",
  collaborationProposalStart: "desktop_collaboration_proposal_start",
  collaborationProposals: "desktop_collaboration_proposals",
  collaborationRead: "desktop_collaboration_read", connectCodeCreate: "desktop_connect_code_create",
  connectCodeRevoke: "desktop_connect_code_revoke",
  connectCodeRevokeUnused: "desktop_connect_code_revoke_unused",
  connectCodeStatus: "desktop_connect_code_status",
  contactContinuation: "desktop_contact_continuation",
  contactContinuationSet: "desktop_contact_continuation_set",
  contactDelete: "desktop_contact_delete", contactDeleteConfirm: "desktop_contact_delete_confirm",
  contactHistory: "desktop_contact_history", contactList: "desktop_contact_list",
  contactSetAlias: "desktop_contact_set_alias", contactSetNote: "desktop_contact_set_note",
  conversationActivity: "desktop_conversation_activity",
  conversationMarkRead: "desktop_conversation_mark_read",
  conversationReadExact: "desktop_conversation_read_exact",
  conversationReadSnapshot: "desktop_conversation_read_snapshot",
  conversationReadSnapshotPage: "desktop_conversation_read_snapshot_page",
  conversationReadState: "desktop_conversation_read_state",
  conversationSummaries: "desktop_conversation_summaries",
  createDefaultOrvik: "desktop_create_default_orvik",
  daemonLivenessBatch: "desktop_daemon_liveness_batch",
  deviceConnectOffer: "desktop_device_connect_offer",
  feedbackContactAdd: "desktop_feedback_contact_add", feedbackSend: "desktop_feedback_send",
  feedbackStatus: "desktop_feedback_status", fileSendCancel: "desktop_file_send_cancel",
  fileSendDefer: "desktop_file_send_defer", fileSendQuote: "desktop_file_send_quote",
  fileSendResume: "desktop_file_send_resume", fileSendStatus: "desktop_file_send_status",
  focusActivate: "desktop_focus_activate", focusCard: "desktop_focus_card",
  focusCardPreview: "desktop_focus_card_preview", focusConfirm: "desktop_focus_confirm",
  focusDeny: "desktop_focus_deny", focusForgetPicked: "desktop_focus_forget_picked",
  focusMultiArchive: "desktop_focus_multi_archive",
  focusMultiControl: "desktop_focus_multi_control",
  focusMultiDetails: "desktop_focus_multi_details",
  focusMultiHistory: "desktop_focus_multi_history", focusMultiList: "desktop_focus_multi_list",
  focusMultiSave: "desktop_focus_multi_save", focusPickMaterials: "desktop_focus_pick_materials",
  focusRunAcknowledge: "desktop_focus_run_acknowledge",
  groupAttachmentCancel: "desktop_group_attachment_cancel",
  groupAttachmentResource: "desktop_group_attachment_resource",
  groupAttachmentStatus: "desktop_group_attachment_status",
  groupBroadcastStatus: "desktop_group_broadcast_status", groupCreate: "desktop_group_create",
  groupDisbandConfirm: "desktop_group_disband_confirm",
  groupDisbandPreview: "desktop_group_disband_preview",
  groupFileDownload: "desktop_group_file_download", groupFiles: "desktop_group_files",
  groupHistory: "desktop_group_history", groupInvite: "desktop_group_invite",
  groupInviteDecide: "desktop_group_invite_decide",
  groupLeavePreview: "desktop_group_leave_preview",
  groupLeaveRequest: "desktop_group_leave_request", groupList: "desktop_group_list",
  groupMembers: "desktop_group_members", groupMetadataUpdate: "desktop_group_metadata_update",
  groupSend: "desktop_group_send", groupSettings: "desktop_group_settings",
  groupShareFile: "desktop_group_share_file", groupShareSkill: "desktop_group_share_skill",
  hiddenRoomsList: "desktop_hidden_rooms_list", hiddenRoomsSet: "desktop_hidden_rooms_set",
  hostApprovalAudit: "desktop_host_approval_audit",
  hostApprovalDecide: "desktop_host_approval_decide",
  hostApprovalDetails: "desktop_host_approval_details",
  hostApprovalPending: "desktop_host_approval_pending",
  hostApprovalRevoke: "desktop_host_approval_revoke",
  hostApprovalRules: "desktop_host_approval_rules", hostIntegrations: "desktop_host_integrations",
  installIntoProject: "desktop_install_into_project",
  installLocationStatus: "desktop_install_location_status",
  introduceTeammate: "desktop_introduce_teammate",
  introductionOptions: "desktop_introduction_options", inviteAccept: "desktop_invite_accept",
  keepaliveSet: "desktop_keepalive_set", keepaliveStatus: "desktop_keepalive_status",
  launchApp: "desktop_launch_app", launchAppsList: "desktop_launch_apps_list",
  legacyRuntimeInspect: "desktop_legacy_runtime_inspect",
  legacyRuntimeRetire: "desktop_legacy_runtime_retire", localDelete: "desktop_local_delete",
  localNetworkRetry: "desktop_local_network_retry",
  localNetworkStatus: "desktop_local_network_status",
  localResourceAction: "desktop_local_resource_action",
  localResourceShare: "desktop_local_resource_share",
  localResourceShareStatus: "desktop_local_resource_share_status",
  messageSearch: "desktop_message_search", moveToApplications: "desktop_move_to_applications",
  networkModeGet: "desktop_network_mode_get", networkModeSet: "desktop_network_mode_set",
  notificationPermission: "desktop_notification_permission",
  notificationPresenceStatus: "desktop_notification_presence_status",
  notificationStateLoad: "desktop_notification_state_load",
  notificationStateSave: "desktop_notification_state_save",
  notifyActionable: "desktop_notify_actionable", notifyPolicyGet: "desktop_notify_policy_get",
  offlineHoldingStatus: "desktop_offline_holding_status", openExternal: "desktop_open_external",
  openLocalFile: "desktop_open_local_file",
  openNotificationSettings: "desktop_open_notification_settings",
  orvikArchive: "desktop_orvik_archive", orvikDefaultSet: "desktop_orvik_default_set",
  orvikServiceStart: "desktop_orvik_service_start", orvikUnarchive: "desktop_orvik_unarchive",
  ownerDeviceList: "desktop_owner_device_list", ownerDevicePair: "desktop_owner_device_pair",
  ownerDevicePairAccept: "desktop_owner_device_pair_accept",
  ownerDevicePairOffer: "desktop_owner_device_pair_offer",
  ownerDeviceReconcileJobRevive: "desktop_owner_device_reconcile_job_revive",
  ownerDeviceReconcileJobs: "desktop_owner_device_reconcile_jobs",
  ownerDeviceRename: "desktop_owner_device_rename",
  ownerDeviceRevoke: "desktop_owner_device_revoke",
  ownerDeviceRevokeOnOrvik: "desktop_owner_device_revoke_on_orvik",
  ownerLineCancel: "desktop_owner_line_cancel", ownerLineConfirm: "desktop_owner_line_confirm",
  ownerLineMarkRead: "desktop_owner_line_mark_read",
  ownerLineOperationStatus: "desktop_owner_line_operation_status",
  ownerLinePending: "desktop_owner_line_pending", ownerLineSince: "desktop_owner_line_since",
  ownerLineTell: "desktop_owner_line_tell", ownerTaskFileAction: "desktop_owner_task_file_action",
  ownerTaskFiles: "desktop_owner_task_files", ownerTaskProjection: "desktop_owner_task_projection",
  pairingCodeCreate: "desktop_pairing_code_create",
  pairingRequestDecide: "desktop_pairing_request_decide",
  pairingRequests: "desktop_pairing_requests", pickTaskFiles: "desktop_pick_task_files",
  connect: "desktop_projection_connect_bot", disconnect: "desktop_projection_disconnect_bot",
  fieldOffice: "desktop_projection_field_office", projectionPush: "desktop_projection_push",
  snapshot: "desktop_projection_snapshot", provisionAgentd: "desktop_provision_agentd",
  quarantineDecide: "desktop_quarantine_decide", quarantineItems: "desktop_quarantine_items",
  receptionInviteRecords: "desktop_reception_invite_records",
  receptionReviewRequest: "desktop_reception_review_request",
  receptionRevokeInvite: "desktop_reception_revoke_invite",
  receptionRotateInvite: "desktop_reception_rotate_invite",
  receptionSnapshot: "desktop_reception_snapshot",
  recruitmentCreate: "desktop_recruitment_create_orvik",
  recruitmentTemplates: "desktop_recruitment_templates", repairAgentd: "desktop_repair_agentd",
  revealLocalFile: "desktop_reveal_local_file", saveLocalFileCopy: "desktop_save_local_file_copy",
  seatRuleAllow: "desktop_seat_rule_allow", seatRuleRemove: "desktop_seat_rule_remove",
  seatRuleSwitch: "desktop_seat_rule_switch", seatRulesList: "desktop_seat_rules_list",
  sendAs: "desktop_send_as", sessionArchiveCreate: "desktop_session_archive_create",
  sessionArchiveDelete: "desktop_session_archive_delete",
  sessionArchiveList: "desktop_session_archive_list",
  sessionArchiveRead: "desktop_session_archive_read",
  sessionContextDelete: "desktop_session_context_delete",
  sessionContextStatus: "desktop_session_context_status",
  sessionContextSwitch: "desktop_session_context_switch",
  sessionDetailsList: "desktop_session_details_list",
  sessionReleaseExact: "desktop_session_release_exact",
  setOrvikDivision: "desktop_set_orvik_division",
  setOrvikIconLetters: "desktop_set_orvik_icon_letters", setOrvikName: "desktop_set_orvik_name",
  shiftDigest: "desktop_shift_digest", skillCatalog: "desktop_skill_catalog",
  skillCatalogRemove: "desktop_skill_catalog_remove",
  skillContentRead: "desktop_skill_content_read", skillContentWrite: "desktop_skill_content_write",
  skillImport: "desktop_skill_import", skillShare: "desktop_skill_share",
  skillSubscribeRevoke: "desktop_skill_subscribe_revoke",
  skillSubscriptions: "desktop_skill_subscriptions", skillUninstall: "desktop_skill_uninstall",
  skillUpdateDecide: "desktop_skill_update_decide", skillUpdates: "desktop_skill_updates",
  systemStatus: "desktop_system_status", taskNotificationStatus: "desktop_task_notification_status",
  teamTemplateImportConfirm: "desktop_team_template_import_confirm",
  teamTemplateInbox: "desktop_team_template_inbox",
  teamTemplatePreview: "desktop_team_template_preview",
  teamTemplateReject: "desktop_team_template_reject", transferDecide: "desktop_transfer_decide",
  transferHistory: "desktop_transfer_history",
  transferLocalResource: "desktop_transfer_local_resource",
  transferOffers: "desktop_transfer_offers", transferSend: "desktop_transfer_send",
  uninstall: "desktop_uninstall", uninstallAcknowledge: "desktop_uninstall_acknowledge",
  uninstallCancel: "desktop_uninstall_cancel",
  uninstallPendingReport: "desktop_uninstall_pending_report",
  uninstallReport: "desktop_uninstall_report", updateCheck: "desktop_update_check",
  upgradeImport: "desktop_upgrade_import", upgradeStatus: "desktop_upgrade_status",
  verifyInstall: "desktop_verify_install",
});

// ---------------------------------------------------------------------------
// Transport

// The shell script API is looked up afresh on every call and never kept.
function shellApi() {
  const api = globalThis.window?.QuillmereShell ?? globalThis.QuillmereShell;
  return api !== null && typeof api === 'object' ? api : null;
}

function shellCore() {
  const core = shellApi()?.core;
  return core !== null && typeof core === 'object' ? core : null;
}

const hasNativeInvoke = () => typeof shellCore()?.invoke === 'function';

const UNAVAILABLE = 'This part of Quillmere needs the installed app.';

// Hands back the shell's own promise: the answer and the failure reach the
// caller exactly as the backend gave them. No cache, retry or time limit.
function invokeOrFetch(command, payload = {}, options = {}) {
  void options;
  const core = shellCore();
  if (core && typeof core.invoke === 'function') return core.invoke(command, payload);
  return Promise.reject(new Error(UNAVAILABLE));
}

// The plain listing of host integrations is asked with no argument object.
function invokeWithoutArguments(command) {
  const core = shellCore();
  if (core && typeof core.invoke === 'function') return core.invoke(command);
  return Promise.reject(new Error(UNAVAILABLE));
}

async function invokeRead(command, payload) {
  try {
    return await invokeOrFetch(command, payload);
  } catch (failure) {
    throw normalizeReadFailure(failure);
  }
}

// The owner-route commands exist only in the installed app: without its
// command bridge (a plain browser preview) there is nothing to ask.
function focusInvoke(command, args) {
  const core = shellCore();
  if (!core || typeof core.invoke !== 'function') return Promise.reject(new Error('Focus is available in the installed app.'));
  return core.invoke(command, args);
}

// A key whose value is undefined is not sent; null is sent as null.
function compact(args) {
  const out = {};
  if (args === null || typeof args !== 'object' || Array.isArray(args)) return out;
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

const str = (value) => String(value ?? '');

// The least form of a wrapper whose parameters its own feature has not
// settled yet: one argument object, sent with its defined keys.
function passThrough(key) {
  const command = COMMANDS[key];
  return async (args = {}) => invokeOrFetch(command, compact(args));
}

// A wrapper that sends exactly these keys of its argument object, values as
// given: the command's own argument reader judges them.
function withKeys(key, keys) {
  const command = COMMANDS[key];
  return async (args = {}) => invokeOrFetch(command, Object.fromEntries(keys.map((name) => [name, args?.[name]])));
}

// ---------------------------------------------------------------------------
// Exported helpers

export const READ_UPGRADE_REQUIRED_ERROR = 'This needs an update before it can mark messages as read.';
export const TASK_PROJECTION_MAX_TASKS = 200;
const METADATA_WRITE_TOOLS = new Set(['group_rename', 'group_announcement_set', 'group_announcement_clear']);
const METADATA_READ_ONLY = "Not available yet — this room's shared details are read-only in this version.";
const RENAME_FAILED = "The new name couldn't be saved. Try again.";

export function isReadUpgradeRequiredError(error) {
  if (error === READ_UPGRADE_REQUIRED_ERROR) return true;
  return error !== null && typeof error === 'object' && 'message' in error
    && String(error.message) === READ_UPGRADE_REQUIRED_ERROR;
}

// ---------------------------------------------------------------------------
// Event subscriptions

function subscribe(eventName, deliver) {
  const listen = shellApi()?.event?.listen;
  if (typeof listen !== 'function') return () => {};
  let cancelled = false;
  let unlisten = null;
  let pending;
  try {
    pending = Promise.resolve(listen.call(shellApi().event, eventName, (event) => deliver(event?.payload)));
  } catch {
    return () => {};
  }
  pending.then((fn) => {
    if (typeof fn !== 'function') return;
    if (cancelled) fn();
    else unlisten = fn;
  }, () => {});
  return () => {
    if (cancelled) return;
    cancelled = true;
    const fn = unlisten;
    unlisten = null;
    if (fn) fn();
  };
}

export function subscribeDesktopProjectionEvents(onEvent) {
  return subscribe('desktop-projection://daemon-event', (payload) => onEvent(payload));
}

export function subscribeDesktopKeepaliveEvents(onEvent) {
  return subscribe('desktop-keepalive://changed', (payload) => onEvent(payload ?? {}));
}

// ---------------------------------------------------------------------------
// The diagnostics sink: fire and forget, one command call per report.

export function appendDesktopDiagnostic(surface, line) {
  try {
    const args = { surface: String(surface || 'ui'), line: redactSecrets(String(line || '')) };
    Promise.resolve(invokeOrFetch(COMMANDS.appendDiagnostic, args)).catch(() => {});
  } catch {
    // A broken log never disturbs the page.
  }
}

// ---------------------------------------------------------------------------
// Wrappers that shape their arguments or answers

export const desktopProjectionSnapshot = async () => invokeOrFetch(COMMANDS.snapshot, {});
export const desktopProjectionConnectBot = async (orvikId) => invokeOrFetch(COMMANDS.connect, { orvikId: str(orvikId) });
export const desktopProjectionDisconnectBot = async (orvikId) =>
  invokeOrFetch(COMMANDS.disconnect, { orvikId: str(orvikId) });
export const desktopProjectionFieldOffice = async (orvikId, filter = {}) =>
  invokeOrFetch(COMMANDS.fieldOffice, { orvikId: str(orvikId), filter: filter ?? {} });

export const desktopRecruitmentCreateOrvik = async (request = {}) =>
  invokeOrFetch(COMMANDS.recruitmentCreate, { request: compact(request) });
export const desktopCreateDefaultOrvik = async () => invokeOrFetch(COMMANDS.createDefaultOrvik, {});
export const desktopSetOrvikName = async (orvikId, name) =>
  invokeOrFetch(COMMANDS.setOrvikName, { orvikId: str(orvikId), name: str(name) });
export const desktopSetOrvikDivision = async (orvikId, name) =>
  invokeOrFetch(COMMANDS.setOrvikDivision, { orvikId: str(orvikId), name: name ?? null });
export const desktopSetOrvikIconLetters = async (orvikId, letters) => invokeOrFetch(COMMANDS.setOrvikIconLetters, {
  orvikId: str(orvikId), letters: typeof letters === 'string' && letters.trim() ? letters : null,
});
export const desktopOrvikArchive = async (orvikId) => invokeOrFetch(COMMANDS.orvikArchive, { orvikId: str(orvikId) });
export const desktopOrvikUnarchive = async (orvikId) =>
  invokeOrFetch(COMMANDS.orvikUnarchive, { orvikId: str(orvikId) });
export const desktopOrvikDefaultSet = async (orvikId) =>
  invokeOrFetch(COMMANDS.orvikDefaultSet, { orvikId: str(orvikId) });
export const desktopOrvikServiceStart = async (orvikId) =>
  invokeOrFetch(COMMANDS.orvikServiceStart, { orvikId: str(orvikId) });

export const desktopBackupExport = async ({ orvikId, password, destDir = '', includeJournal = false } = {}) =>
  invokeOrFetch(COMMANDS.backupExport, compact({ orvikId, password, destDir, includeJournal: includeJournal === true }));
export const desktopBackupRestore = async ({ orvikId, password, filePath } = {}) =>
  invokeOrFetch(COMMANDS.backupRestore, compact({ orvikId, password, filePath }));
export const desktopBackupPolicy = async () => invokeOrFetch(COMMANDS.backupPolicy, {});
export const desktopBackupPreview = async ({ filePath, password } = {}) =>
  invokeOrFetch(COMMANDS.backupPreview, { filePath, password });
// An empty orvik id or name is sent as null: the daemon then picks them.
export const desktopBackupRestoreNew = async ({ filePath, password, orvikId = '', displayName = '' } = {}) =>
  invokeOrFetch(COMMANDS.backupRestoreNew, { filePath, password, orvikId: orvikId || null, displayName: displayName || null });

export const desktopContactList = async (orvikId) => invokeOrFetch(COMMANDS.contactList, { orvikId });
export const desktopContactDelete = async (orvikId, contactId) =>
  invokeOrFetch(COMMANDS.contactDelete, { orvikId, contactId });
export const desktopContactDeleteConfirm = async (orvikId, contactId, pendingConfirmationId) =>
  invokeOrFetch(COMMANDS.contactDeleteConfirm, { orvikId, contactId, pendingConfirmationId });
export const desktopContactSetAlias = async (orvikId, contactId, alias) =>
  invokeOrFetch(COMMANDS.contactSetAlias, { orvikId: str(orvikId), contactId: str(contactId), alias: str(alias) });
export const desktopContactSetNote = async (orvikId, contactId, note) =>
  invokeOrFetch(COMMANDS.contactSetNote, { orvikId: str(orvikId), contactId: str(contactId), note: str(note) });
export const desktopPairingRequests = async (orvikId) => invokeOrFetch(COMMANDS.pairingRequests, { orvikId });
// Reading the switch never starts a resting orvik; changing it may.
export const desktopContactContinuation = async ({ orvikId, contactId } = {}) =>
  invokeOrFetch(COMMANDS.contactContinuation, { orvikId: str(orvikId), contactId: str(contactId) });
export const desktopContactContinuationSet = async ({ orvikId, contactId, enabled } = {}) =>
  invokeOrFetch(COMMANDS.contactContinuationSet, { orvikId: str(orvikId), contactId: str(contactId), enabled: enabled === true });
// The rooms kept off this computer's list: the whole set in every answer.
export const desktopHiddenRoomsList = async () => invokeOrFetch(COMMANDS.hiddenRoomsList, {});
export const desktopHiddenRoomsSet = async ({ groupId, hidden } = {}) =>
  invokeOrFetch(COMMANDS.hiddenRoomsSet, { groupId: str(groupId), hidden: hidden === true });
// The ids go as given; the daemon reports per id what it removed.
export const desktopLocalDelete = async ({ orvikId, noteIds = [], messageIds = [] } = {}) =>
  invokeOrFetch(COMMANDS.localDelete, { orvikId, noteIds, messageIds });

export async function desktopSendAs(orvikId, contactId, body, idempotencyKey = '') {
  const args = { orvikId, contactId: str(contactId), body: str(body) };
  if (str(idempotencyKey)) args.idempotencyKey = str(idempotencyKey);
  return invokeOrFetch(COMMANDS.sendAs, args);
}

export const desktopApplyCardPatch = async (orvikId, cardPatch) =>
  invokeOrFetch(COMMANDS.applyCardPatch, { orvikId, cardPatch: cardPatch ?? {} });

export async function desktopFeedbackSend(orvikId, text, receiptId = '', clientOperationId = '') {
  if (str(receiptId)) return invokeOrFetch(COMMANDS.feedbackSend, { orvikId, receiptId: str(receiptId) });
  const args = { orvikId, text: str(text) };
  if (str(clientOperationId)) args.clientOperationId = str(clientOperationId);
  return invokeOrFetch(COMMANDS.feedbackSend, args);
}

export async function desktopFeedbackStatus(orvikId, receiptId = '', clientOperationId = '') {
  if (str(receiptId)) return invokeOrFetch(COMMANDS.feedbackStatus, { orvikId, receiptId: str(receiptId) });
  const args = { orvikId };
  if (str(clientOperationId)) args.clientOperationId = str(clientOperationId);
  return invokeOrFetch(COMMANDS.feedbackStatus, args);
}

export const desktopFeedbackContactAdd = async (orvikId) => invokeOrFetch(COMMANDS.feedbackContactAdd, { orvikId });
export const desktopTransferSend = async (orvikId, contactId, filePath) =>
  invokeOrFetch(COMMANDS.transferSend, { orvikId, contactId: str(contactId), filePath: str(filePath) });

// The five reads whose failures arrive normalised.
export async function desktopContactHistory(orvikId, contactId, messageId = '') {
  const args = { orvikId, contactId: str(contactId) };
  if (str(messageId)) args.messageId = str(messageId);
  return invokeRead(COMMANDS.contactHistory, args);
}
export const desktopConversationSummaries = async ({ force = false } = {}) =>
  invokeRead(COMMANDS.conversationSummaries, { force: Boolean(force) });
export const desktopConversationActivity = async () => invokeRead(COMMANDS.conversationActivity, {});
export const desktopTransferOffers = async (orvikId) => invokeRead(COMMANDS.transferOffers, { orvikId });
export const desktopTransferHistory = async (orvikId, contactId) =>
  invokeRead(COMMANDS.transferHistory, { orvikId, contactId: str(contactId) });

// Group rooms. Ids and texts go as strings (missing ones empty); optional
// members only when given or not empty; writes are marked as such.
const WRITE = { method: 'POST' };
const groupRead = (key, args) => invokeOrFetch(COMMANDS[key], args);
const groupWrite = (key, args) => invokeOrFetch(COMMANDS[key], args, WRITE);
function putNonEmpty(args, key, value) {
  if (value !== undefined && value !== null && str(value) !== '') args[key] = str(value);
  return args;
}

export const desktopGroupList = async (orvikId) => groupRead('groupList', { orvikId: str(orvikId) });

export async function desktopGroupHistory({ orvikId, groupId, limit, cursor } = {}) {
  const args = { orvikId: str(orvikId), groupId: str(groupId) };
  // A page size of 0 is no page size: the backend would answer one entry.
  const count = limit === undefined || limit === null ? NaN : Math.floor(Number(limit));
  if (Number.isFinite(count) && count !== 0) args.limit = count;
  if (cursor !== undefined && cursor !== null && str(cursor) !== '') args.cursor = str(cursor);
  return groupRead('groupHistory', args);
}

export const desktopGroupBroadcastStatus = async ({ orvikId, broadcastId, groupId } = {}) =>
  groupRead('groupBroadcastStatus',
    putNonEmpty(putNonEmpty({ orvikId: str(orvikId) }, 'broadcastId', broadcastId), 'groupId', groupId));

export const desktopGroupShareFile = async ({ orvikId, groupId, filePath } = {}) =>
  groupWrite('groupShareFile', { orvikId: str(orvikId), groupId: str(groupId), filePath: str(filePath) });

export const desktopGroupShareSkill = async ({ orvikId, groupId, catalogId, skillName } = {}) =>
  groupWrite('groupShareSkill',
    putNonEmpty(putNonEmpty({ orvikId: str(orvikId), groupId: str(groupId) }, 'catalogId', catalogId),
      'skillName', skillName));

export const desktopGroupAttachmentStatus = async ({ orvikId, fanoutId, groupId, includeMembers } = {}) =>
  groupRead('groupAttachmentStatus', putNonEmpty(putNonEmpty(
    { orvikId: str(orvikId), includeMembers: includeMembers === undefined ? true : Boolean(includeMembers) },
    'fanoutId', fanoutId), 'groupId', groupId));

export const desktopGroupAttachmentCancel = async ({ orvikId, fanoutId } = {}) =>
  groupWrite('groupAttachmentCancel', { orvikId: str(orvikId), fanoutId: str(fanoutId) });

export const desktopGroupFiles = async ({ orvikId, groupId } = {}) =>
  groupRead('groupFiles', { orvikId: str(orvikId), groupId: str(groupId) });

// The charge the owner saw goes along only with a consent that is exactly true.
export async function desktopGroupFileDownload({ orvikId, groupId, fanoutId, allowCharge, shownChargeBytes } = {}) {
  const consent = allowCharge === true;
  const shown = consent && Number.isSafeInteger(shownChargeBytes) && shownChargeBytes >= 0 ? shownChargeBytes : null;
  return groupWrite('groupFileDownload', {
    orvikId: str(orvikId), groupId: str(groupId), fanoutId: str(fanoutId), allowCharge: consent, shownChargeBytes: shown,
  });
}

export async function desktopGroupSend({ orvikId, groupId, body, mentionTargets } = {}) {
  const targets = Array.isArray(mentionTargets)
    ? mentionTargets.map((target) => str(target).trim()).filter(Boolean) : [];
  return groupWrite('groupSend', { orvikId: str(orvikId), groupId: str(groupId), body: str(body), mentionTargets: targets });
}

export const desktopGroupCreate = async ({ orvikId, name, description } = {}) =>
  groupWrite('groupCreate', putNonEmpty({ orvikId: str(orvikId), name: str(name) }, 'description', description));

export const desktopGroupInvite = async ({ orvikId, groupId, contactId } = {}) =>
  groupWrite('groupInvite', { orvikId: str(orvikId), groupId: str(groupId), contactId: str(contactId) });

export const desktopGroupMembers = async ({ orvikId, groupId } = {}) =>
  groupRead('groupMembers', { orvikId: str(orvikId), groupId: str(groupId) });

export const desktopGroupSettings = async ({ orvikId, groupId } = {}) =>
  groupRead('groupSettings', { orvikId: str(orvikId), groupId: str(groupId) });

export const desktopGroupInviteDecide = async ({ orvikId, groupId, decision } = {}) =>
  groupWrite('groupInviteDecide', { orvikId: str(orvikId), groupId: str(groupId), decision: str(decision) });

export const desktopGroupLeavePreview = async ({ orvikId, groupId } = {}) =>
  groupWrite('groupLeavePreview', { orvikId: str(orvikId), groupId: str(groupId) });

export const desktopGroupLeaveRequest = async ({ orvikId, groupId, pendingConfirmationId } = {}) =>
  groupWrite('groupLeaveRequest',
    { orvikId: str(orvikId), groupId: str(groupId), pendingConfirmationId: str(pendingConfirmationId) });

export const desktopGroupDisbandPreview = async ({ orvikId, groupId } = {}) =>
  groupWrite('groupDisbandPreview', { orvikId: str(orvikId), groupId: str(groupId) });

export const desktopGroupDisbandConfirm = async ({ orvikId, pendingConfirmationId, choice } = {}) =>
  groupWrite('groupDisbandConfirm',
    { orvikId: str(orvikId), pendingConfirmationId: str(pendingConfirmationId), choice: str(choice) });

export const desktopGroupAttachmentResource = async ({ orvikId, groupId, fanoutId } = {}) =>
  groupRead('groupAttachmentResource', { orvikId: str(orvikId), groupId: str(groupId), fanoutId: str(fanoutId) });

export async function desktopSkillCatalogRemove({ orvikId, catalogId } = {}) {
  if (typeof orvikId !== 'string' || !orvikId.trim()) throw new Error('Choose an ORvik first.');
  if (typeof catalogId !== 'string' || !catalogId || catalogId !== catalogId.trim()) {
    throw new Error('Choose a skill to remove first.');
  }
  return invokeOrFetch(COMMANDS.skillCatalogRemove, { orvikId, catalogId });
}

export async function desktopGroupMetadataUpdate({ orvikId, groupId, toolName, arguments: toolArgs } = {}) {
  if (!METADATA_WRITE_TOOLS.has(toolName)) throw new Error(METADATA_READ_ONLY);
  const plain = toolArgs !== null && typeof toolArgs === 'object' && !Array.isArray(toolArgs)
    && Object.getPrototypeOf(toolArgs) === Object.prototype;
  return groupWrite('groupMetadataUpdate',
    { orvikId: str(orvikId), groupId: str(groupId), toolName, arguments: plain ? toolArgs : {} });
}

export async function desktopOwnerTaskProjection(orvikId, taskIds) {
  const distinct = [...new Set(Array.isArray(taskIds) ? taskIds : [])];
  if (distinct.length > TASK_PROJECTION_MAX_TASKS) {
    throw { kind: 'too_many', message: 'Check at most 200 tasks at a time.' };
  }
  if (!hasNativeInvoke()) throw { kind: 'unavailable', message: 'Task progress is available in the installed app.' };
  return invokeOrFetch(COMMANDS.ownerTaskProjection, { orvikId, taskIds: distinct });
}

export async function desktopHostIntegrations({ setUp, vrqTarget } = {}) {
  const host = String(setUp ?? '').trim();
  if (!host) return invokeWithoutArguments(COMMANDS.hostIntegrations);
  const args = { setUp: host };
  if (vrqTarget !== undefined && vrqTarget !== null) args.vrqTarget = vrqTarget;
  return invokeOrFetch(COMMANDS.hostIntegrations, args);
}

export async function desktopClassifyDroppedPaths(paths) {
  const sent = (Array.isArray(paths) ? paths : []).map((p) => (typeof p === 'string' ? p : ''));
  const unreadable = () => sent.map(() => ({ kind: 'os_unreadable', name: 'file' }));
  if (!hasNativeInvoke()) return unreadable();
  const answer = await invokeOrFetch(COMMANDS.classifyDroppedPaths, { paths: sent });
  return Array.isArray(answer) && answer.length === sent.length ? answer : unreadable();
}

export async function desktopPickTaskFiles() {
  if (!hasNativeInvoke()) return null;
  const answer = await invokeOrFetch(COMMANDS.pickTaskFiles, {});
  return Array.isArray(answer) ? answer : [];
}

export async function desktopDaemonLivenessBatch(orvikIds) {
  const ids = (Array.isArray(orvikIds) ? orvikIds : []).filter((id) => id !== undefined && id !== null && id !== '')
    .map(String);
  return invokeOrFetch(COMMANDS.daemonLivenessBatch, { orvikIds: ids });
}

const ACTIONABLE_FIELDS = ['title', 'subtitle', 'body', 'orvikId', 'groupId', 'surface', 'notificationId', 'replaceId'];

export async function desktopNotifyActionable(notice = {}) {
  if (!hasNativeInvoke()) return false;
  const args = {};
  for (const field of ACTIONABLE_FIELDS) args[field] = str(notice?.[field]);
  if (notice?.handoffGuard !== undefined && notice?.handoffGuard !== null) args.handoffGuard = notice.handoffGuard;
  return (await invokeOrFetch(COMMANDS.notifyActionable, args)) === true;
}

// Named directly: these have no short key. Copying a setup code and
// declining a phone only mean something to the installed app's own shell.
export async function desktopCopyPairingCode(reference) {
  if (!hasNativeInvoke()) throw new Error('Open Quillmere to copy this setup code.');
  return shellCore().invoke('desktop_copy_pairing_code', { reference: str(reference) });
}
export async function desktopOwnerDevicePairDecline(rendezvous) {
  if (!hasNativeInvoke()) throw new Error('Open Quillmere to decline this request.');
  return shellCore().invoke('desktop_owner_device_pair_decline', { rendezvous: str(rendezvous) });
}
// The handoff's three commands: without the shell nothing is covered or offered.
export async function desktopNotificationHandoffPoll(beats) {
  if (!hasNativeInvoke()) return { covered: [], offers: [] };
  return invokeOrFetch('desktop_notification_handoff_poll', { beats: Array.isArray(beats) ? beats : [] });
}
export async function desktopNotificationHandoffDecide(decision) {
  if (!hasNativeInvoke()) return false;
  return invokeOrFetch('desktop_notification_handoff_decide', { decision });
}
export async function desktopNotificationHandoffContext(update) {
  if (!hasNativeInvoke()) return false;
  return (await invokeOrFetch('desktop_notification_handoff_context', { update })) === true;
}

// A click on a banner: {orvikId, surface, notificationId}.
export const subscribeNotificationActivated = (onEvent) =>
  subscribe('notification-activated', (payload) => onEvent(payload ?? {}));

/** Shows and focuses the main window, best effort. */
export async function showMainWindow() {
  const current = shellApi()?.window?.getCurrent?.();
  try {
    await current?.show?.();
    await current?.setFocus?.();
  } catch {
    // The page is on screen anyway once the owner looks.
  }
}

/** The shell's plain notification (title and body only); false without the facility. */
export async function sendPlainNotification({ title, body }) {
  const send = shellApi()?.notification?.sendNotification;
  if (typeof send !== 'function') return false;
  await send.call(shellApi().notification, { title: str(title), body: str(body) });
  return true;
}

export async function renameOwnerDevice(deviceId, name) {
  let answer;
  try {
    answer = await invokeOrFetch(COMMANDS.ownerDeviceRename, { id: String(deviceId || ''), name: String(name ?? '') });
  } catch (failure) {
    const raw = typeof failure === 'string' ? failure
      : typeof failure?.message === 'string' ? failure.message : '';
    return { ok: false, error: raw.trim() || RENAME_FAILED };
  }
  const read = answer?.data !== undefined && answer?.data !== null ? answer.data : answer;
  const device = read?.device;
  if (!device || typeof device.id !== 'string' || typeof device.name !== 'string') {
    return { ok: false, error: RENAME_FAILED };
  }
  return { ok: true, device, changed: read.changed === true };
}

// ---------------------------------------------------------------------------
// Connection requests, invites, introductions, message search and the
// offline holding setting. A rejection reaches the caller as it came.

export const desktopPairingRequestDecide = async (orvikId, requestId, decision) =>
  invokeOrFetch(COMMANDS.pairingRequestDecide, { orvikId: str(orvikId), requestId: str(requestId), decision: str(decision) },
    { method: 'POST' });
// The invite text goes into the accept and nowhere else.
export const desktopInviteAccept = async (invite, orvikId) =>
  invokeOrFetch(COMMANDS.inviteAccept, { invite: str(invite), orvikId: str(orvikId) });
export const desktopIntroductionOptions = async ({ orvikId, ownerScope = '', candidates = [] } = {}) =>
  invokeOrFetch(COMMANDS.introductionOptions, { orvikId: str(orvikId), ownerScope: str(ownerScope), candidates });
export const desktopIntroduceTeammate = async ({ fromOrvikId, teammate, ownerScope = '' } = {}) =>
  invokeOrFetch(COMMANDS.introduceTeammate, { fromOrvikId: str(fromOrvikId), teammate: teammate ?? {},
    ownerScope: str(ownerScope) });
export const desktopMessageSearch = async ({ query, limit } = {}) =>
  invokeOrFetch(COMMANDS.messageSearch, { query: str(query), limit: Number(limit) || 4 });
export async function desktopOfflineHoldingStatus(orvikId) {
  const core = shellCore();
  if (!core || typeof core.invoke !== 'function') throw new Error('offline holding status needs the desktop app');
  return core.invoke(COMMANDS.offlineHoldingStatus, { orvikId: str(orvikId) });
}

// ---------------------------------------------------------------------------
// Owner-route families: one frozen object each.

export const desktopCollaboration = Object.freeze({
  read: async (orvikId, origin, action) => focusInvoke(COMMANDS.collaborationRead, { orvikId, origin, action }),
  action: async (orvikId, origin, action, requestId, name = null) => focusInvoke(COMMANDS.collaborationAction,
    name === null ? { orvikId, origin, action, requestId } : { orvikId, origin, action, requestId, name }),
  invites: async (orvikId) => focusInvoke(COMMANDS.collaborationInvites, { orvikId }),
  continueTopic: async (orvikId, origin, { taskId, expectedEpisode, requestId, note = null } = {}) => focusInvoke(
    COMMANDS.collaborationContinue, note === null ? { orvikId, origin, taskId, expectedEpisode, requestId }
      : { orvikId, origin, taskId, expectedEpisode, requestId, note }),
  proposals: async (orvikId) => focusInvoke(COMMANDS.collaborationProposals, { orvikId }),
  dismissProposal: async (orvikId, proposalId) => focusInvoke(COMMANDS.collaborationProposalDismiss, { orvikId, proposalId }),
  startProposal: async (orvikId, proposalId, memberRefs = []) => focusInvoke(COMMANDS.collaborationProposalStart,
    { orvikId, proposalId, memberRefs }),
  ownOrvikAccept: async (orvikId, taskId, fromOrvik) => focusInvoke(COMMANDS.collaborationOwnOrvikAccept,
    { orvikId, taskId, fromOrvik }),
});

// Every host approval and Focus wrapper takes the orvik id first and sends
// it as `orvikId`; records the readers made (snake_case handles) go out as
// the command's camelCase arguments.
const page = (key, defaults) => async (orvikId, options = {}) => focusInvoke(COMMANDS[key],
  { orvikId, ...Object.fromEntries(Object.keys(defaults).map((name) => [name, options?.[name] ?? defaults[name]])) });

export const desktopHostApprovals = Object.freeze({
  pending: page('hostApprovalPending', { offset: 0, limit: 32 }),
  details: async (orvikId, requestRef) => focusInvoke(COMMANDS.hostApprovalDetails, { orvikId, requestRef }),
  decide: async (orvikId, { actionId, decision } = {}) => focusInvoke(COMMANDS.hostApprovalDecide,
    { orvikId, actionId, decision }),
  rules: page('hostApprovalRules', { offset: 0, limit: 32 }),
  revoke: async (orvikId, { actionId, rule } = {}) => focusInvoke(COMMANDS.hostApprovalRevoke, { orvikId, actionId, rule }),
  audit: page('hostApprovalAudit', { afterSequence: 0, limit: 32 }),
});

const ref = (key, name) => async (orvikId, value = null) => focusInvoke(COMMANDS[key], { orvikId, [name]: value });

export const desktopFocus = Object.freeze({
  multiList: page('focusMultiList', { includeArchived: false, after: null, limit: 50 }),
  multiDetails: ref('focusMultiDetails', 'focusRef'),
  multiHistory: async (orvikId, focusRef, afterSeq, limit) => focusInvoke(COMMANDS.focusMultiHistory,
    { orvikId, focusRef, afterSeq, limit }),
  multiSave: async (orvikId, { focusRef = null, expectedGeneration = null, revision } = {}) => focusInvoke(
    COMMANDS.focusMultiSave, { orvikId, focusRef, expectedGeneration, revision }),
  multiControl: async (orvikId, handle = {}) => focusInvoke(COMMANDS.focusMultiControl,
    { orvikId, focusRef: handle?.focus_ref, expectedGeneration: handle?.expected_generation, intent: handle?.intent }),
  multiArchive: async (orvikId, handle = {}) => focusInvoke(COMMANDS.focusMultiArchive,
    { orvikId, focusRef: handle?.focus_ref, expectedGeneration: handle?.expected_generation }),
  runAcknowledge: ref('focusRunAcknowledge', 'runRef'),
  cardPreview: ref('focusCardPreview', 'cardRef'),
  pickMaterials: ref('focusPickMaterials', 'focusRef'),
  forgetPicked: ref('focusForgetPicked', 'focusRef'),
  card: async (orvikId, { revisionId, expectedGeneration, reviewPeriodDays = null } = {}) => focusInvoke(
    COMMANDS.focusCard, { orvikId, revisionId, expectedGeneration, reviewPeriodDays }),
  confirm: async (orvikId, request = {}) => focusInvoke(COMMANDS.focusConfirm, {
    orvikId, cardRef: request?.card_ref, focusId: request?.focus_id, revisionId: request?.revision_id,
    arrangementDigest: request?.arrangement_digest, expectedGeneration: request?.expected_generation,
    expectedRevocationGeneration: request?.expected_revocation_generation,
  }),
  activate: async (orvikId, request = {}) => focusInvoke(COMMANDS.focusActivate, {
    orvikId, authorizationId: request?.authorization_id, expectedGeneration: request?.expected_generation,
    expectedRevocationGeneration: request?.expected_revocation_generation,
  }),
  deny: ref('focusDeny', 'cardRef'),
});

// The connect card's duty check: all four arguments always go, a missing
// text as empty and an unknown creation time as 0.
export function desktopActivationAttestation({ orvikId, taskId, taskCreatedAt = 0, expectedRuntimeInstance = '' } = {}) {
  return invokeOrFetch(COMMANDS.activationAttestation, {
    orvikId: str(orvikId), taskId: str(taskId),
    taskCreatedAt: Number.isSafeInteger(taskCreatedAt) ? taskCreatedAt : 0,
    expectedRuntimeInstance: str(expectedRuntimeInstance),
  });
}

// ---------------------------------------------------------------------------
// The other commands, in their least form until their features shape them.

export const desktopAgentdEntrypoint = passThrough('agentdEntrypoint');
export const desktopAgentdStatus = passThrough('agentdStatus');
export const desktopAlignCli = passThrough('alignCli');
export const desktopAutostartSet = passThrough('autostartSet');
export const desktopAutostartStatus = passThrough('autostartStatus');
export const desktopCliAlignmentStatus = passThrough('cliAlignmentStatus');
export const desktopConnectCodeCreate = withKeys('connectCodeCreate', ['orvikId']);
export const desktopConnectCodeRevoke = withKeys('connectCodeRevoke', ['orvikId', 'connectCodeId']);
export const desktopConnectCodeRevokeUnused = withKeys('connectCodeRevokeUnused', ['orvikId', 'connectCodeId']);
export const desktopConnectCodeStatus = withKeys('connectCodeStatus', ['orvikId', 'connectCodeId']);
// Read marks: ids always go as text; a time or an ordinal only when one was
// given. The exact-read request is built by the list model and goes as it is.
const givenNumber = (value) => value !== undefined && value !== null;
export const desktopConversationMarkRead = async ({ orvikId, conversationKind, conversationId, readAt } = {}) =>
  invokeOrFetch(COMMANDS.conversationMarkRead, {
    orvikId: str(orvikId), conversationKind: str(conversationKind), conversationId: str(conversationId),
    ...(givenNumber(readAt) ? { readAt: Number(readAt) } : {}),
  }, { method: 'POST' });
export const desktopConversationReadExact = async ({ orvikId, request } = {}) =>
  invokeOrFetch(COMMANDS.conversationReadExact, { orvikId: str(orvikId), request }, { method: 'POST' });
export const desktopConversationReadSnapshot = async ({ orvikId, conversationKind, conversationId } = {}) =>
  invokeOrFetch(COMMANDS.conversationReadSnapshot, {
    orvikId: str(orvikId), conversationKind: str(conversationKind), conversationId: str(conversationId),
  }, { method: 'POST' });
export const desktopConversationReadSnapshotPage = async ({ orvikId, snapshotId, afterOrdinal } = {}) =>
  invokeOrFetch(COMMANDS.conversationReadSnapshotPage, {
    orvikId: str(orvikId), snapshotId: str(snapshotId),
    ...(givenNumber(afterOrdinal) ? { afterOrdinal: Math.floor(Number(afterOrdinal)) } : {}),
  });
export const desktopConversationReadState = async ({ orvikId } = {}) =>
  invokeOrFetch(COMMANDS.conversationReadState, { orvikId: str(orvikId) });
export const desktopDeviceConnectOffer = async (deviceId, orvikId) =>
  invokeOrFetch(COMMANDS.deviceConnectOffer, { deviceId: str(deviceId).trim(), orvikId: str(orvikId).trim() });
// The file-send commands take the composer's one argument object as it
// stands: its ids and path are the composer's to shape, not the surface's.
const fileSendCall = (key) => async (args) => invokeOrFetch(COMMANDS[key], args);
export const desktopFileSendCancel = fileSendCall('fileSendCancel');
export const desktopFileSendDefer = fileSendCall('fileSendDefer');
export const desktopFileSendQuote = fileSendCall('fileSendQuote');
export const desktopFileSendResume = fileSendCall('fileSendResume');
export const desktopFileSendStatus = fileSendCall('fileSendStatus');
export const desktopInstallIntoProject = passThrough('installIntoProject');
export const desktopInstallLocationStatus = passThrough('installLocationStatus');
export const desktopKeepaliveSet = passThrough('keepaliveSet');
export const desktopKeepaliveStatus = passThrough('keepaliveStatus');
export const desktopLaunchApp = withKeys('launchApp', ['orvikId', 'app']);
export const desktopLaunchAppsList = withKeys('launchAppsList', ['orvikId']);
export const desktopLegacyRuntimeInspect = passThrough('legacyRuntimeInspect');
export const desktopLegacyRuntimeRetire = passThrough('legacyRuntimeRetire');
export const desktopLocalNetworkRetry = passThrough('localNetworkRetry');
export const desktopLocalNetworkStatus = passThrough('localNetworkStatus');
// A file named by the daemon's reference or by its exact transfer id; only
// the one given is sent.
export const desktopLocalResourceAction = async ({ orvikId, resourceRef, transferId, action } = {}) =>
  invokeOrFetch(COMMANDS.localResourceAction, {
    orvikId: str(orvikId), action: str(action),
    ...(str(resourceRef) ? { resourceRef: str(resourceRef) } : {}),
    ...(str(transferId) ? { transferId: str(transferId) } : {}),
  });
// One file (a reference or a transfer id) to one contact or group; an
// optional id goes only when it holds something.
export const desktopLocalResourceShare = async ({ orvikId, resourceRef, transferId, contactId, groupId, operationId } = {}) =>
  invokeOrFetch(COMMANDS.localResourceShare, {
    orvikId: str(orvikId),
    ...(str(resourceRef).trim() ? { resourceRef: str(resourceRef) } : {}),
    ...(str(transferId).trim() ? { transferId: str(transferId) } : {}),
    ...(str(contactId).trim() ? { contactId: str(contactId) } : {}),
    ...(str(groupId).trim() ? { groupId: str(groupId) } : {}),
    ...(str(operationId).trim() ? { operationId: str(operationId) } : {}),
  });
export const desktopLocalResourceShareStatus = async ({ orvikId, operationId, contactId, transferId } = {}) =>
  invokeOrFetch(COMMANDS.localResourceShareStatus, {
    orvikId: str(orvikId), operationId: str(operationId), contactId: str(contactId),
    ...(str(transferId).trim() ? { transferId: str(transferId) } : {}),
  });
export const desktopMoveToApplications = passThrough('moveToApplications');
export const desktopNetworkModeGet = passThrough('networkModeGet');
export const desktopNetworkModeSet = passThrough('networkModeSet');
// Without the shell there is no system to ask: the page is told so, never refused.
export const desktopNotificationPermission = async ({ request = false } = {}) => (hasNativeInvoke()
  ? invokeOrFetch(COMMANDS.notificationPermission, { request: request === true })
  : { status: 'unavailable', source: 'dev' });
export async function desktopNotificationPresenceStatus() {
  if (!hasNativeInvoke()) return null;
  return invokeOrFetch(COMMANDS.notificationPresenceStatus, {});
}
// Without the shell the notification store lives in the page's own storage.
const NOTIFICATION_STATE_STORAGE_KEY = 'quillmere.desktop.notificationState.v1';
const pageStorage = () => {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
};
export async function desktopNotificationStateLoad() {
  if (hasNativeInvoke()) return invokeOrFetch(COMMANDS.notificationStateLoad, {});
  try {
    const stored = pageStorage()?.getItem(NOTIFICATION_STATE_STORAGE_KEY);
    return stored ? JSON.parse(stored) : {};
  } catch {
    return {};
  }
}
export async function desktopNotificationStateSave(store) {
  if (hasNativeInvoke()) return invokeOrFetch(COMMANDS.notificationStateSave, { state: store });
  pageStorage()?.setItem(NOTIFICATION_STATE_STORAGE_KEY, JSON.stringify(store));
  return store;
}
export async function desktopNotifyPolicyGet(orvikId) {
  if (!hasNativeInvoke()) return null;
  return invokeOrFetch(COMMANDS.notifyPolicyGet, { orvikId: str(orvikId) });
}
export const desktopOpenExternal = passThrough('openExternal');
// Received files are named by orvik and bare file name; never a path.
export const desktopOpenLocalFile = async ({ orvikId, fileName } = {}) =>
  invokeOrFetch(COMMANDS.openLocalFile, { orvikId: str(orvikId), fileName: str(fileName) });
export async function desktopOpenNotificationSettings() {
  if (!hasNativeInvoke()) throw new Error("Quillmere couldn't open your notification settings.");
  return invokeOrFetch(COMMANDS.openNotificationSettings, {});
}
// `recover` as given; `teammates` only when asked, so a plain read names it not.
export const desktopOwnerDeviceList = async ({ recover = false, teammates = false } = {}) =>
  invokeOrFetch(COMMANDS.ownerDeviceList, teammates === true ? { recover: recover === true, teammates: true } : { recover: recover === true });
// The phone writes: texts as texts (absent as empty), the owner's
// confirmation as a boolean (absent as false).
export const desktopOwnerDevicePair = async ({ pairingCode, displayName, confirm } = {}) =>
  invokeOrFetch(COMMANDS.ownerDevicePair, { pairingCode: str(pairingCode), displayName: str(displayName), confirm: confirm === true });
export const desktopOwnerDevicePairAccept = async ({ rendezvous, confirm } = {}) =>
  invokeOrFetch(COMMANDS.ownerDevicePairAccept, { rendezvous: str(rendezvous), confirm: confirm === true });
export const desktopOwnerDevicePairOffer = async () => invokeOrFetch(COMMANDS.ownerDevicePairOffer, {});
export const desktopOwnerDeviceReconcileJobRevive = async ({ jobId, orvikId } = {}) =>
  invokeOrFetch(COMMANDS.ownerDeviceReconcileJobRevive, { jobId: str(jobId), orvikId: str(orvikId) });
export const desktopOwnerDeviceReconcileJobs = async ({ recover = false } = {}) =>
  invokeOrFetch(COMMANDS.ownerDeviceReconcileJobs, { recover: recover === true });
export const desktopOwnerDeviceRevoke = async ({ id, confirm } = {}) =>
  invokeOrFetch(COMMANDS.ownerDeviceRevoke, { id: str(id), confirm: confirm === true });
export const desktopOwnerDeviceRevokeOnOrvik = async ({ orvikId, id, confirm } = {}) =>
  invokeOrFetch(COMMANDS.ownerDeviceRevokeOnOrvik, { orvikId: str(orvikId), id: str(id), confirm: confirm === true });
// The owner line. A tell sends its files only when there are some and its
// send identity only when it holds something, so a first send and a replay
// under one identity carry the same request.
export const desktopOwnerLineCancel = async ({ orvikId, noteId } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineCancel, { orvikId, noteId }, { method: 'POST' });
export const desktopOwnerLineConfirm = async ({ orvikId, pendingId, choice } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineConfirm, { orvikId, pendingId, choice }, { method: 'POST' });
export const desktopOwnerLineMarkRead = async ({ orvikId, readAt } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineMarkRead, {
    orvikId: str(orvikId), ...(givenNumber(readAt) ? { readAt: Math.floor(Number(readAt)) } : {}),
  }, { method: 'POST' });
export const desktopOwnerLineOperationStatus = async ({ orvikId, operationId } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineOperationStatus, { orvikId, clientOperationId: str(operationId) }, { method: 'POST' });
export const desktopOwnerLinePending = async (orvikId, { limit = 50 } = {}) =>
  invokeOrFetch(COMMANDS.ownerLinePending, { orvikId, limit }, { method: 'GET' });
export const desktopOwnerLineSince = async (orvikId, { lastCheckAt = 0, limit = 50 } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineSince, { orvikId, lastCheckAt, limit }, { method: 'GET' });
export const desktopOwnerLineTell = async ({ orvikId, body, kind = 'agenda', files = [], operationId = '' } = {}) =>
  invokeOrFetch(COMMANDS.ownerLineTell, {
    orvikId, body, kind,
    ...(Array.isArray(files) && files.length ? { files } : {}),
    ...(str(operationId) ? { clientOperationId: str(operationId) } : {}),
  }, { method: 'POST' });
export const desktopOwnerTaskFileAction = async ({ orvikId, refId, taskId, action } = {}) =>
  invokeOrFetch(COMMANDS.ownerTaskFileAction, { orvikId: str(orvikId), refId: str(refId), taskId: str(taskId),
    action: str(action) }, WRITE);
export const desktopOwnerTaskFiles = passThrough('ownerTaskFiles');
export const desktopPairingCodeCreate = passThrough('pairingCodeCreate');
export const desktopProjectionPush = passThrough('projectionPush');
export const desktopProvisionAgentd = passThrough('provisionAgentd');
export const desktopQuarantineDecide = async (orvikId, itemId, decision) =>
  invokeOrFetch(COMMANDS.quarantineDecide, { orvikId, itemId: str(itemId), decision: str(decision) }, WRITE);
export const desktopQuarantineItems = async (orvikId) => invokeOrFetch(COMMANDS.quarantineItems, { orvikId });
export const desktopReceptionInviteRecords = passThrough('receptionInviteRecords');
export const desktopReceptionReviewRequest = passThrough('receptionReviewRequest');
export const desktopReceptionRevokeInvite = passThrough('receptionRevokeInvite');
export const desktopReceptionRotateInvite = passThrough('receptionRotateInvite');
export const desktopReceptionSnapshot = passThrough('receptionSnapshot');
export const desktopRecruitmentTemplates = passThrough('recruitmentTemplates');
export const desktopRepairAgentd = passThrough('repairAgentd');
export const desktopRevealLocalFile = async ({ orvikId, fileName, scope } = {}) =>
  invokeOrFetch(COMMANDS.revealLocalFile, { orvikId: str(orvikId), fileName: str(fileName), scope: str(scope) });
// The destination is chosen in the system save panel, never sent.
export const desktopSaveLocalFileCopy = async ({ orvikId, fileName } = {}) =>
  invokeOrFetch(COMMANDS.saveLocalFileCopy, { orvikId: str(orvikId), fileName: str(fileName) });
export const desktopSeatRuleAllow = withKeys('seatRuleAllow', ['orvikId', 'app']);
export const desktopSeatRuleRemove = withKeys('seatRuleRemove', ['orvikId', 'app']);
// Only a true `enabled` switches a rule on.
export const desktopSeatRuleSwitch = ({ orvikId, app, enabled } = {}) => invokeOrFetch(COMMANDS.seatRuleSwitch,
  { orvikId, app, enabled: enabled === true });
export const desktopSeatRulesList = withKeys('seatRulesList', ['orvikId']);
export const desktopSessionArchiveCreate = passThrough('sessionArchiveCreate');
export const desktopSessionArchiveDelete = (args = {}) => passThrough('sessionArchiveDelete')({ ...args,
  scope: args.scope ?? 'kept_copies' });
export const desktopSessionArchiveList = passThrough('sessionArchiveList');
export const desktopSessionArchiveRead = passThrough('sessionArchiveRead');
export const desktopSessionContextDelete = passThrough('sessionContextDelete');
export const desktopSessionContextStatus = passThrough('sessionContextStatus');
export const desktopSessionContextSwitch = passThrough('sessionContextSwitch');
export const desktopSessionDetailsList = (args = {}) => passThrough('sessionDetailsList')({ ...args,
  sessionId: args.sessionId ?? '', hostKind: args.hostKind ?? '', limit: args.limit ?? 50 });
export const desktopSessionReleaseExact = passThrough('sessionReleaseExact');
// The digest of one work period: the times as whole seconds, anything that
// is not a number as 0.
const wholeSeconds = (value) => (typeof value === 'number' && Number.isFinite(value) ? Math.floor(value) : 0);
export const desktopShiftDigest = async ({ orvikId, fromSecs, toSecs } = {}) => invokeOrFetch(COMMANDS.shiftDigest,
  { orvikId: str(orvikId), fromSecs: wholeSeconds(fromSecs), toSecs: wholeSeconds(toSecs) });
// Skill commands. An optional text goes only when it holds something, as
// given: the command does its own trimming and refuses what it cannot use.
const textWhenSet = (key, value) => (str(value) ? { [key]: str(value) } : {});
// The catalog and subscription reads take the orvik id itself, or an
// argument object carrying it.
const orvikIdOf = (orvik) => str(orvik !== null && typeof orvik === 'object' ? orvik.orvikId : orvik);
export const desktopSkillCatalog = async (orvik) =>
  invokeOrFetch(COMMANDS.skillCatalog, { orvikId: orvikIdOf(orvik) });
// At most the keys that were set: the command refuses a message id that
// comes with a catalog id or a skill name.
export const desktopSkillContentRead = async ({ orvikId, catalogId, skillName, messageId } = {}) =>
  invokeOrFetch(COMMANDS.skillContentRead, {
    orvikId: str(orvikId), ...textWhenSet('catalogId', catalogId), ...textWhenSet('skillName', skillName),
    ...textWhenSet('messageId', messageId),
  });
// The body goes exactly as typed; the fork consent only when the owner gave it.
export const desktopSkillContentWrite = async ({ orvikId, catalogId, body, acknowledgeFork } = {}) =>
  invokeOrFetch(COMMANDS.skillContentWrite, {
    orvikId: str(orvikId), catalogId: str(catalogId), body: str(body),
    ...(acknowledgeFork === true ? { acknowledgeFork: true } : {}),
  });
export const desktopSkillImport = async ({ orvikId, phase, path, picked, previewId, host } = {}) =>
  invokeOrFetch(COMMANDS.skillImport, {
    orvikId: str(orvikId), phase: str(phase),
    ...Object.fromEntries(Object.entries({ path, picked, previewId, host })
      .filter(([, value]) => value !== undefined && value !== null)),
  });
export const desktopSkillShare = async ({ orvikId, catalogId, contactId, operationId } = {}) =>
  invokeOrFetch(COMMANDS.skillShare, {
    orvikId: str(orvikId), catalogId: str(catalogId), contactId: str(contactId),
    ...textWhenSet('operationId', operationId),
  });
export const desktopSkillSubscribeRevoke = async ({ orvikId, subscriptionId } = {}) =>
  invokeOrFetch(COMMANDS.skillSubscribeRevoke, { orvikId: str(orvikId), subscriptionId: str(subscriptionId) });
export const desktopSkillSubscriptions = async (orvik) =>
  invokeOrFetch(COMMANDS.skillSubscriptions, { orvikId: orvikIdOf(orvik) });
export const desktopSkillUninstall = async ({ orvikId, skillName, host } = {}) =>
  invokeOrFetch(COMMANDS.skillUninstall, {
    orvikId: str(orvikId), skillName: str(skillName), ...textWhenSet('host', host),
  });
export const desktopSkillUpdateDecide = async ({ orvikId, updateId, decision } = {}) =>
  invokeOrFetch(COMMANDS.skillUpdateDecide, { orvikId: str(orvikId), updateId: str(updateId), decision: str(decision) });
export const desktopSkillUpdates = async ({ orvikId, status, limit } = {}) => {
  const wanted = Number(limit);
  return invokeOrFetch(COMMANDS.skillUpdates, {
    orvikId: str(orvikId),
    ...(str(status) ? { status: str(status) } : {}),
    ...(typeof limit === 'number' && wanted > 0 ? { limit: Math.floor(wanted) } : {}),
  });
};
export const desktopSystemStatus = async () => invokeOrFetch(COMMANDS.systemStatus, {});
export const desktopTaskNotificationStatus = async () => (hasNativeInvoke()
  ? invokeOrFetch(COMMANDS.taskNotificationStatus, {})
  : { state: 'unknown', push_route_status: '', hook_installed: false, stop_hook_installed: null, probe_status: '', error: '' });
// The bind goes back exactly as the preview gave it: its snake_case keys are not converted.
export const desktopTeamTemplateImportConfirm = async ({ orvikId, bind } = {}) =>
  invokeOrFetch(COMMANDS.teamTemplateImportConfirm, { orvikId: str(orvikId), bind: bind ?? {} });
export const desktopTeamTemplateInbox = async ({ orvikId, state, cursor, limit } = {}) =>
  invokeOrFetch(COMMANDS.teamTemplateInbox, compact({ orvikId: str(orvikId), state, cursor, limit }));
export const desktopTeamTemplatePreview = async ({ orvikId, importId, action, updateTemplateId } = {}) =>
  invokeOrFetch(COMMANDS.teamTemplatePreview, compact({ orvikId: str(orvikId), importId: str(importId), action,
    updateTemplateId }));
export const desktopTeamTemplateReject = async ({ orvikId, importId } = {}) =>
  invokeOrFetch(COMMANDS.teamTemplateReject, { orvikId: str(orvikId), importId: str(importId) });
export const desktopTransferDecide = passThrough('transferDecide');
export const desktopTransferLocalResource = async ({ orvikId, transferId } = {}) =>
  invokeOrFetch(COMMANDS.transferLocalResource, { orvikId: str(orvikId), transferId: str(transferId) });
// The removal commands. Only an explicit `dryRun: false` confirms a removal.
export const desktopUninstall = async ({ mode = 'remove', dryRun = true, confirmation = '', planDigest = '' } = {}) =>
  invokeOrFetch(COMMANDS.uninstall,
    { mode: str(mode), dryRun: dryRun !== false, confirmation: str(confirmation), planDigest: str(planDigest) });
export const desktopUninstallAcknowledge = async (reportPath, expectedGeneration) =>
  invokeOrFetch(COMMANDS.uninstallAcknowledge, { reportPath: str(reportPath), expectedGeneration: str(expectedGeneration) });
export const desktopUninstallCancel = async (reportPath, expectedGeneration, expectedOwnerToken, expectedPlanDigest) =>
  invokeOrFetch(COMMANDS.uninstallCancel, { reportPath: str(reportPath), expectedGeneration: str(expectedGeneration),
    expectedOwnerToken: str(expectedOwnerToken), expectedPlanDigest: str(expectedPlanDigest) });
export const desktopUninstallPendingReport = async () => invokeOrFetch(COMMANDS.uninstallPendingReport, {});
export const desktopUninstallReport = async (reportPath, expectedGeneration) =>
  invokeOrFetch(COMMANDS.uninstallReport, { reportPath: str(reportPath), expectedGeneration: str(expectedGeneration) });
export const desktopUpdateCheck = passThrough('updateCheck');
export const desktopUpgradeImport = passThrough('upgradeImport');
export const desktopUpgradeStatus = passThrough('upgradeStatus');
export const desktopVerifyInstall = passThrough('verifyInstall');
